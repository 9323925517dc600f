#pragma once

#include "platform/audio_capture/LoopbackBackend.h"

namespace korvel::audio_capture {

// The loopback layer over PulseAudio: the default render endpoint is the
// server's default sink, and a loopback stream records that sink's monitor.
// The server is the one the environment names (PULSE_SERVER and the rest);
// none is ever spawned.
//
// This system has no multimedia class scheduler: registrations are accepted
// and leave the thread's priority alone.
class PulseLoopbackBackend : public LoopbackBackend {
public:
    // Longest wait for any answer of the server.
    static constexpr int ServerTimeoutMs = 2000;
    // The endpoint's period: one event per this many milliseconds of sound.
    static constexpr int PeriodMs = 10;

    HRESULT createDeviceEnumerator(std::shared_ptr<IDeviceEnumerator>* enumerator) override;
    std::shared_ptr<AutoResetEvent> createEvent() override;
    std::unique_ptr<ISchedulerTask> registerThread(const char* taskName, DWORD* taskIndex) override;
};

}  // namespace korvel::audio_capture
