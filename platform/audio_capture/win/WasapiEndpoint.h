#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include <memory>

#include "platform/audio_capture/IAudioEndpoint.h"

namespace korvel::audio_capture {

// An audio endpoint of the multimedia device API (IMMDevice).
class WasapiEndpoint : public IAudioEndpoint {
public:
    explicit WasapiEndpoint(ComPtr<IMMDevice> device);

    HRESULT getState(DWORD* state) override;
    // All class contexts, no activation parameters.
    HRESULT activate(std::shared_ptr<IAudioClient>* client) override;

private:
    ComPtr<IMMDevice> device;
};

}  // namespace korvel::audio_capture
