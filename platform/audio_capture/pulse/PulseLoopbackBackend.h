#pragma once

#include "platform/audio_capture/LoopbackBackend.h"

namespace korvel::audio_capture {

// Loopback capture over PulseAudio: the default playback device is the server's default
// sink, and its loopback records that sink's monitor. The server is the one the environment
// names (PULSE_SERVER and the rest); none is ever spawned.
//
// This system has no multimedia class scheduler: registrations are accepted and leave the
// thread's priority alone.
class PulseLoopbackBackend : public LoopbackBackend {
public:
    // Longest wait for any answer of the server.
    static constexpr int ServerTimeoutMs = 2000;
    // The stream's period: one wake-up per this many milliseconds of sound.
    static constexpr int PeriodMs = 10;
    // The stream's buffer, about 100 ms of sound.
    static constexpr int BufferMs = 100;

    OpenResult open() override;
    std::unique_ptr<ISchedulerTask> registerThread(const char* taskName,
                                                   uint32_t* taskIndex) override;
};

}  // namespace korvel::audio_capture
