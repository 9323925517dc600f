/*
 * Reports a device's state and opens audio clients on it. Each successful activation yields a new
 * wrapper that owns its COM client.
 */
#include "platform/audio_capture/win/WasapiEndpoint.h"

#include <utility>

#include "platform/audio_capture/win/WasapiAudioClient.h"

namespace korvel::audio_capture {

WasapiEndpoint::WasapiEndpoint(ComPtr<IMMDevice> device) : device(std::move(device)) {}

HRESULT WasapiEndpoint::getState(DWORD* state) {
    if (!state) {
        return E_POINTER;
    }
    return device->GetState(state);
}

HRESULT WasapiEndpoint::activate(std::shared_ptr<IAudioClient>* client) {
    if (!client) {
        return E_POINTER;
    }
    // Reset ahead of the call, so the caller sees null if activation fails.
    client->reset();
    ComPtr<::IAudioClient> native;
    // The interface id and the type of native must agree, because the void** cast hides a
    // mismatch.
    const HRESULT hr = device->Activate(__uuidof(::IAudioClient), CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(native.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        *client = std::make_shared<WasapiAudioClient>(std::move(native));
    }
    return hr;
}

}  // namespace korvel::audio_capture
