/*
 * Declares the enumerator that starts the chain from device lookup to endpoint.
 */
#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include <memory>

#include "platform/audio_capture/IDeviceEnumerator.h"

namespace korvel::audio_capture {

// The multimedia device enumerator (IMMDeviceEnumerator).
class WasapiDeviceEnumerator : public IDeviceEnumerator {
public:
    explicit WasapiDeviceEnumerator(ComPtr<IMMDeviceEnumerator> enumerator);

    HRESULT getDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                    std::shared_ptr<IAudioEndpoint>* endpoint) override;

private:
    // Holds a counted reference, so the COM enumerator lives at least as long as this object.
    ComPtr<IMMDeviceEnumerator> enumerator;
};

}  // namespace korvel::audio_capture
