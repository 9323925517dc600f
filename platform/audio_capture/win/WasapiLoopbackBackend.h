#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include "platform/audio_capture/LoopbackBackend.h"

namespace korvel::audio_capture {

// The Windows audio session interface: the multimedia device enumerator, kernel
// events and the multimedia class scheduler. The caller's thread has initialised
// COM before it asks for an enumerator.
class WasapiLoopbackBackend : public LoopbackBackend {
public:
    // CoCreateInstance of the enumerator class, no outer object, all class contexts.
    HRESULT createDeviceEnumerator(std::shared_ptr<IDeviceEnumerator>* enumerator) override;
    std::shared_ptr<AutoResetEvent> createEvent() override;
    // AvSetMmThreadCharacteristics for the calling thread; null when refused.
    std::unique_ptr<ISchedulerTask> registerThread(const char* taskName, DWORD* taskIndex) override;
};

}  // namespace korvel::audio_capture
