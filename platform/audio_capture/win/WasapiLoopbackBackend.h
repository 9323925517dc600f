#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include <functional>

#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/audio_capture/win/WasapiLoopbackStream.h"

namespace korvel::audio_capture {

// Loopback capture through the Windows audio session interface, with the multimedia device
// enumerator and the multimedia class scheduler. The calling thread has entered COM.
class WasapiLoopbackBackend : public LoopbackBackend {
public:
    using Source = WasapiLoopbackStream::Source;
    // Makes the device enumerator a stream is opened with.
    using EnumeratorFactory = std::function<HRESULT(IMMDeviceEnumerator** enumerator)>;

    // The system's enumerator (CoCreateInstance of its class, no outer object, all class
    // contexts), the loopback of the default playback device.
    WasapiLoopbackBackend();
    // Tests: the default recording device instead (where a system has no loopback), and an
    // enumerator of their own.
    explicit WasapiLoopbackBackend(Source source, EnumeratorFactory factory = {});

    OpenResult open() override;
    // AvSetMmThreadCharacteristics for the calling thread; null when refused.
    std::unique_ptr<ISchedulerTask> registerThread(const char* taskName,
                                                   uint32_t* taskIndex) override;

private:
    Source source;
    EnumeratorFactory makeEnumerator;
};

}  // namespace korvel::audio_capture
