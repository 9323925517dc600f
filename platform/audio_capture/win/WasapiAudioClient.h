#pragma once

#include "platform/audio_capture/win/LoopbackSdk.h"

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
    // The stream signals a kernel event of its own, which the system's thread pool
    // passes on to `event` each time: AutoResetEvent does not hand out its handle.
    HRESULT setEventHandle(std::shared_ptr<AutoResetEvent> event) override;
    HRESULT getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) override;
    HRESULT start() override;
    HRESULT stop() override;

private:
    static void CALLBACK forwardSignal(void* event, BOOLEAN timedOut);
    void stopForwarding();

    ComPtr<::IAudioClient> audioClient;
    HANDLE streamEvent = nullptr;
    HANDLE forwardingWait = nullptr;
    std::shared_ptr<AutoResetEvent> periodEvent;
};

}  // namespace korvel::audio_capture
