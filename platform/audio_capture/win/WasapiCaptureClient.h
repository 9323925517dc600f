#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include "platform/audio_capture/IAudioCaptureClient.h"

namespace korvel::audio_capture {

// The packets of a capture or loopback stream (IAudioCaptureClient).
class WasapiCaptureClient : public IAudioCaptureClient {
public:
    explicit WasapiCaptureClient(ComPtr<::IAudioCaptureClient> client);

    // No device position and no timestamp are asked for.
    HRESULT getBuffer(BYTE** data, UINT32* frames, DWORD* flags) override;
    HRESULT releaseBuffer(UINT32 frames) override;

private:
    ComPtr<::IAudioCaptureClient> captureClient;
};

}  // namespace korvel::audio_capture
