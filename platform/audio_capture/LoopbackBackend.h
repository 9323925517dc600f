#pragma once

#include <memory>

#include "platform/audio_capture/AutoResetEvent.h"
#include "platform/audio_capture/IDeviceEnumerator.h"
#include "platform/audio_capture/ISchedulerTask.h"
#include "platform/audio_capture/LoopbackResult.h"
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

// Where the loopback-capture layer gets its objects from: the system's sound
// server by default, a script in tests.
class LoopbackBackend {
public:
    virtual ~LoopbackBackend() = default;

    // The backend of this platform: PulseAudio here, the audio session interface on Windows.
    static std::shared_ptr<LoopbackBackend> createDefault();

    virtual HRESULT createDeviceEnumerator(std::shared_ptr<IDeviceEnumerator>* enumerator) = 0;
    // Null when no event can be made.
    virtual std::shared_ptr<AutoResetEvent> createEvent() = 0;
    // Registers the calling thread under `taskName`; null when refused.
    virtual std::unique_ptr<ISchedulerTask> registerThread(const char* taskName,
                                                           DWORD* taskIndex) = 0;
};

}  // namespace korvel::audio_capture
