#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_capture/win/WasapiLoopbackBackend.h"
#include "platform/os/Com.h"

namespace korvel::test {

// COM objects in place of the system's device enumerator, devices and audio streams, for the
// real Windows loopback code to run against under Wine (whose own loopback delivers nothing).
// Each device's loopback stream delivers the packets a test pushes; while a device plays, a
// thread of the fake sets its event-driven stream's event every 10 ms, as a period of the
// device would. A device can be lost without any signal (the event stops, and the loopback
// stream's GetBuffer answers AUDCLNT_E_DEVICE_INVALIDATED, as Windows does when a device is
// pulled or its format changes), or with the enumerator's notification; the default device
// can change with or without one. Every call is noted with its thread and COM apartment.
//
// The objects belong to the fake, which outlives every user; the references their users take
// are only counted.
class FakeAudioSystem {
public:
    FakeAudioSystem();
    ~FakeAudioSystem();
    FakeAudioSystem(const FakeAudioSystem&) = delete;
    FakeAudioSystem& operator=(const FakeAudioSystem&) = delete;

    // A playback device whose mix format is extensible 32-bit float.
    void addDevice(const std::wstring& id, uint32_t rate = 48000, uint16_t channels = 2);
    // The device the enumerator names as the default from now on; `notify`: and it tells
    // the registered notification clients.
    void setDefault(const std::wstring& id, bool notify);
    // Interleaved 16-bit samples for the device's loopback stream.
    void pushPacket(const std::wstring& id, const std::vector<int16_t>& samples);
    // The device goes without a word: its event stops and its streams answer
    // AUDCLNT_E_DEVICE_INVALIDATED.
    void loseSilently(const std::wstring& id);
    // The device goes, and the enumerator tells its clients (not present any more).
    void removeWithNotification(const std::wstring& id);
    // Waits until every packet pushed to the device was read and released.
    bool waitUntilDrained(const std::wstring& id, int timeoutMs);
    // GetBuffer calls on the device's loopback streams.
    int getBufferCalls(const std::wstring& id) const;

    struct Call {
        std::string name;
        std::thread::id thread;
        korvel::os::ComApartment apartment;
    };
    std::vector<Call> calls() const;

    korvel::audio_capture::WasapiLoopbackBackend::EnumeratorFactory factory();

    struct State;

private:
    std::shared_ptr<State> state;
    std::thread ticker;
};

}  // namespace korvel::test
