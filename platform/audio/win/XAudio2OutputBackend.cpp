#include "platform/audio/win/XAudio2OutputBackend.h"

#include <stdexcept>

#include "platform/audio/win/XAudio2OutputVoice.h"

namespace DirectX {

XAudio2OutputBackend::XAudio2OutputBackend() = default;

XAudio2OutputBackend::~XAudio2OutputBackend() {
    close();
}

bool XAudio2OutputBackend::open(uint32_t channelCount, uint32_t sampleRate) {
    close();
    m_criticalError = false;
    if (FAILED(::XAudio2Create(m_audio.GetAddressOf(), 0, XAUDIO2_DEFAULT_PROCESSOR))) {
        m_audio.Reset();
        return false;
    }
    m_callbackRegistered = SUCCEEDED(m_audio->RegisterForCallbacks(&m_engineCallback));
    // 0 channels or rate: the device's own. Fails when there is no output device.
    if (FAILED(m_audio->CreateMasteringVoice(&m_master, channelCount, sampleRate, 0, nullptr,
                                             nullptr, AudioCategory_Other))) {
        m_master = nullptr;
        close();
        return false;
    }
    if (FAILED(m_audio->StartEngine())) {
        close();
        return false;
    }
    return true;
}

void XAudio2OutputBackend::close() {
    if (m_master) {
        m_master->DestroyVoice();
        m_master = nullptr;
    }
    if (m_audio) {
        m_audio->StopEngine();
        if (m_callbackRegistered) {
            m_audio->UnregisterForCallbacks(&m_engineCallback);
            m_callbackRegistered = false;
        }
        m_audio.Reset();
    }
}

bool XAudio2OutputBackend::isOpen() const {
    return m_master != nullptr;
}

bool XAudio2OutputBackend::hasCriticalError() const {
    return m_criticalError;
}

std::unique_ptr<AudioOutputVoice> XAudio2OutputBackend::createVoice(
    const AudioOutputFormat& format) {
    if (!m_master) {
        throw std::logic_error("No audio device open");
    }
    return std::make_unique<XAudio2OutputVoice>(m_audio.Get(), format);
}

}  // namespace DirectX
