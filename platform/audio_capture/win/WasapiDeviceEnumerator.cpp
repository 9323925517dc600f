/*
 * Looks up the default endpoint for a flow and role, and wraps the device it finds for the rest of
 * the layer.
 */
#include "platform/audio_capture/win/WasapiDeviceEnumerator.h"

#include <utility>

#include "platform/audio_capture/win/WasapiEndpoint.h"

namespace korvel::audio_capture {

WasapiDeviceEnumerator::WasapiDeviceEnumerator(ComPtr<IMMDeviceEnumerator> enumerator)
    : enumerator(std::move(enumerator)) {}

HRESULT WasapiDeviceEnumerator::getDefaultAudioEndpoint(DataFlow flow, DeviceRole role,
                                                        std::shared_ptr<IAudioEndpoint>* endpoint) {
    if (!endpoint) {
        return E_POINTER;
    }
    // Whatever the caller held is dropped first, so the pointer is null after a failure.
    endpoint->reset();
    ComPtr<IMMDevice> device;
    // The enumerations are cast directly, so their numbers must match the SDK's.
    const HRESULT hr = enumerator->GetDefaultAudioEndpoint(
        static_cast<EDataFlow>(flow), static_cast<ERole>(role), device.GetAddressOf());
    if (SUCCEEDED(hr)) {
        *endpoint = std::make_shared<WasapiEndpoint>(std::move(device));
    }
    return hr;
}

}  // namespace korvel::audio_capture
