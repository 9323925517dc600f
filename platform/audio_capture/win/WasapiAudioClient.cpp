#include "platform/audio_capture/win/WasapiAudioClient.h"

#include <utility>

#include "platform/audio_capture/win/WasapiCaptureClient.h"

namespace korvel::audio_capture {

WasapiAudioClient::WasapiAudioClient(ComPtr<::IAudioClient> client) : m_client(std::move(client)) {}

WasapiAudioClient::~WasapiAudioClient() {
    stopForwarding();
    // The stream goes before the event it signals.
    m_client.Reset();
    if (m_streamEvent) {
        ::CloseHandle(m_streamEvent);
    }
}

HRESULT WasapiAudioClient::getMixFormat(WaveFormatBlock* format) {
    if (!format) {
        return E_POINTER;
    }
    WAVEFORMATEX* mix = nullptr;
    const HRESULT hr = m_client->GetMixFormat(&mix);
    // The block comes from the task allocator, which the block's deleter returns it to.
    format->reset(SUCCEEDED(hr) ? mix : nullptr);
    return hr;
}

HRESULT WasapiAudioClient::initialize(AudioShareMode shareMode, DWORD streamFlags,
                                      ReferenceTime bufferDuration, ReferenceTime periodicity,
                                      const WAVEFORMATEX* format) {
    return m_client->Initialize(static_cast<AUDCLNT_SHAREMODE>(shareMode), streamFlags,
                                bufferDuration, periodicity, format, nullptr);
}

HRESULT WasapiAudioClient::getBufferSize(UINT32* frames) {
    if (!frames) {
        return E_POINTER;
    }
    return m_client->GetBufferSize(frames);
}

void CALLBACK WasapiAudioClient::forwardSignal(void* event, BOOLEAN /*timedOut*/) {
    static_cast<AutoResetEvent*>(event)->set();
}

void WasapiAudioClient::stopForwarding() {
    if (m_forwarding) {
        // Waits until a forwarding that is under way has finished.
        ::UnregisterWaitEx(m_forwarding, INVALID_HANDLE_VALUE);
        m_forwarding = nullptr;
    }
    m_event.reset();
}

HRESULT WasapiAudioClient::setEventHandle(std::shared_ptr<AutoResetEvent> event) {
    if (!event) {
        return E_INVALIDARG;
    }
    if (!m_streamEvent) {
        m_streamEvent = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!m_streamEvent) {
            return HRESULT_FROM_WIN32(::GetLastError());
        }
    }
    const HRESULT hr = m_client->SetEventHandle(m_streamEvent);
    if (FAILED(hr)) {
        return hr;
    }
    stopForwarding();
    HANDLE forwarding = nullptr;
    if (!::RegisterWaitForSingleObject(&forwarding, m_streamEvent, &forwardSignal, event.get(),
                                       INFINITE, WT_EXECUTEINWAITTHREAD)) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    m_forwarding = forwarding;
    m_event = std::move(event);
    return S_OK;
}

HRESULT WasapiAudioClient::getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) {
    if (!client) {
        return E_POINTER;
    }
    client->reset();
    ComPtr<::IAudioCaptureClient> native;
    const HRESULT hr = m_client->GetService(__uuidof(::IAudioCaptureClient),
                                            reinterpret_cast<void**>(native.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        *client = std::make_shared<WasapiCaptureClient>(std::move(native));
    }
    return hr;
}

HRESULT WasapiAudioClient::start() {
    return m_client->Start();
}

HRESULT WasapiAudioClient::stop() {
    return m_client->Stop();
}

}  // namespace korvel::audio_capture
