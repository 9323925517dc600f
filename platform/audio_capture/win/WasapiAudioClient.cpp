#include "platform/audio_capture/win/WasapiAudioClient.h"

#include <utility>

#include "platform/audio_capture/win/WasapiCaptureClient.h"

namespace korvel::audio_capture {

WasapiAudioClient::WasapiAudioClient(ComPtr<::IAudioClient> client)
    : audioClient(std::move(client)) {}

WasapiAudioClient::~WasapiAudioClient() {
    stopForwarding();
    // The stream goes before the event it signals.
    audioClient.Reset();
    if (streamEvent) {
        ::CloseHandle(streamEvent);
    }
}

HRESULT WasapiAudioClient::getMixFormat(WaveFormatBlock* format) {
    if (!format) {
        return E_POINTER;
    }
    WAVEFORMATEX* mix = nullptr;
    const HRESULT hr = audioClient->GetMixFormat(&mix);
    // The block comes from the task allocator, which the block's deleter returns it to.
    format->reset(SUCCEEDED(hr) ? mix : nullptr);
    return hr;
}

HRESULT WasapiAudioClient::initialize(AudioShareMode shareMode, DWORD streamFlags,
                                      ReferenceTime bufferDuration, ReferenceTime periodicity,
                                      const WAVEFORMATEX* format) {
    return audioClient->Initialize(static_cast<AUDCLNT_SHAREMODE>(shareMode), streamFlags,
                                   bufferDuration, periodicity, format, nullptr);
}

HRESULT WasapiAudioClient::getBufferSize(UINT32* frames) {
    if (!frames) {
        return E_POINTER;
    }
    return audioClient->GetBufferSize(frames);
}

void CALLBACK WasapiAudioClient::forwardSignal(void* event, BOOLEAN /*timedOut*/) {
    static_cast<AutoResetEvent*>(event)->set();
}

void WasapiAudioClient::stopForwarding() {
    if (forwardingWait) {
        // Waits until a forwarding that is under way has finished.
        ::UnregisterWaitEx(forwardingWait, INVALID_HANDLE_VALUE);
        forwardingWait = nullptr;
    }
    periodEvent.reset();
}

HRESULT WasapiAudioClient::setEventHandle(std::shared_ptr<AutoResetEvent> event) {
    if (!event) {
        return E_INVALIDARG;
    }
    if (!streamEvent) {
        streamEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!streamEvent) {
            return HRESULT_FROM_WIN32(::GetLastError());
        }
    }
    const HRESULT hr = audioClient->SetEventHandle(streamEvent);
    if (FAILED(hr)) {
        return hr;
    }
    stopForwarding();
    HANDLE forwarding = nullptr;
    if (!::RegisterWaitForSingleObject(&forwarding, streamEvent, &forwardSignal, event.get(),
                                       INFINITE, WT_EXECUTEINWAITTHREAD)) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    forwardingWait = forwarding;
    periodEvent = std::move(event);
    return S_OK;
}

HRESULT WasapiAudioClient::getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) {
    if (!client) {
        return E_POINTER;
    }
    client->reset();
    ComPtr<::IAudioCaptureClient> native;
    const HRESULT hr = audioClient->GetService(__uuidof(::IAudioCaptureClient),
                                               reinterpret_cast<void**>(native.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        *client = std::make_shared<WasapiCaptureClient>(std::move(native));
    }
    return hr;
}

HRESULT WasapiAudioClient::start() {
    return audioClient->Start();
}

HRESULT WasapiAudioClient::stop() {
    return audioClient->Stop();
}

}  // namespace korvel::audio_capture
