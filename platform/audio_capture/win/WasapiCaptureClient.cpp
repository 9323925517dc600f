/*
 * Passes packets from the SDK's capture client to the caller without copying them.
 */
#include "platform/audio_capture/win/WasapiCaptureClient.h"

#include <utility>

namespace korvel::audio_capture {

WasapiCaptureClient::WasapiCaptureClient(ComPtr<::IAudioCaptureClient> client)
    : captureClient(std::move(client)) {}

HRESULT WasapiCaptureClient::getBuffer(BYTE** data, UINT32* frames, DWORD* flags) {
    if (!data || !frames || !flags) {
        return E_POINTER;
    }
    // The data pointer refers to the stream's own buffer and is valid only until the packet is
    // released.
    return captureClient->GetBuffer(data, frames, flags, nullptr, nullptr);
}

HRESULT WasapiCaptureClient::releaseBuffer(UINT32 frames) {
    return captureClient->ReleaseBuffer(frames);
}

}  // namespace korvel::audio_capture
