/*
 * Forwards stream calls to the SDK's audio client and passes its result codes back unchanged.
 * Initialisation has to succeed before the buffer size, event, capture client or start can be
 * used. An event-driven stream also needs its event set before it starts.
 */
#include "platform/audio_capture/win/WasapiAudioClient.h"

#include <utility>

#include "platform/audio_capture/win/WasapiCaptureClient.h"

namespace korvel::audio_capture {

WasapiAudioClient::WasapiAudioClient(ComPtr<::IAudioClient> client)
    : audioClient(std::move(client)) {}

WasapiAudioClient::~WasapiAudioClient() {
    // The stream goes before the event it signals.
    audioClient.Reset();
    periodEvent.reset();
}

// On failure the caller's block is emptied, so no earlier format survives in it.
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

HRESULT WasapiAudioClient::setEventHandle(std::shared_ptr<AutoResetEvent> event) {
    if (!event) {
        return E_INVALIDARG;
    }
    // The stream receives only the raw handle, which holds no reference to the event object.
    const HRESULT hr = audioClient->SetEventHandle(reinterpret_cast<HANDLE>(event->systemHandle()));
    // Ownership is taken only once the handle is accepted; after a failure any event kept earlier
    // stays in place.
    if (SUCCEEDED(hr)) {
        periodEvent = std::move(event);
    }
    return hr;
}

HRESULT WasapiAudioClient::getCaptureClient(std::shared_ptr<IAudioCaptureClient>* client) {
    if (!client) {
        return E_POINTER;
    }
    // Cleared before the request, so a failed call leaves null and not an earlier client.
    client->reset();
    ComPtr<::IAudioCaptureClient> native;
    // GetService returns a counted reference, which native owns until it is moved into the
    // wrapper.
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
