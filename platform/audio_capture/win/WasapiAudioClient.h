#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include <memory>

#include "platform/audio_capture/IAudioClient.h"

namespace korvel::audio_capture {

// One stream on an endpoint (IAudioClient).
class WasapiAudioClient : public IAudioClient {
public:
    explicit WasapiAudioClient(ComPtr<::IAudioClient> client);
    ~WasapiAudioClient() override;
    WasapiAudioClient(const WasapiAudioClient&) = delete;
    WasapiAudioClient& operator=(const WasapiAudioClient&) = delete;

    HRESULT getMixFormat(WaveFormatBlock* format) override;
    // No audio session id: the stream joins the process's default session.
    HRESULT initialize(AudioShareMode shareMode, DWORD streamFlags, ReferenceTime bufferDuration,
                       ReferenceTime periodicity, const WAVEFORMATEX* format) override;
    HRESULT getBufferSize(UINT32* frames) override;
    // The stream signals the event's kernel object itself; the client keeps the event
    // alive while the stream may signal it.
    HRESULT setEventHandle(std::shared_ptr<AutoResetEvent> event) override;
    HRESULT getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) override;
    HRESULT start() override;
    HRESULT stop() override;

private:
    ComPtr<::IAudioClient> audioClient;
    std::shared_ptr<AutoResetEvent> periodEvent;
};

}  // namespace korvel::audio_capture
