#include "platform/audio_capture/win/WasapiCaptureClient.h"

#include <utility>

namespace korvel::audio_capture {

WasapiCaptureClient::WasapiCaptureClient(ComPtr<::IAudioCaptureClient> client)
    : m_client(std::move(client)) {}

HRESULT WasapiCaptureClient::getBuffer(BYTE** data, UINT32* frames, DWORD* flags) {
    if (!data || !frames || !flags) {
        return E_POINTER;
    }
    return m_client->GetBuffer(data, frames, flags, nullptr, nullptr);
}

HRESULT WasapiCaptureClient::releaseBuffer(UINT32 frames) {
    return m_client->ReleaseBuffer(frames);
}

}  // namespace korvel::audio_capture
