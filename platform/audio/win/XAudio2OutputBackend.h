#pragma once

#include <windows.h>

#include <wrl/client.h>
#include <xaudio2.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/AudioOutputBackend.h"

namespace DirectX {

// Plays on the default device through XAudio2 (2.8): one engine and its mastering
// voice. open() reports false when the engine or the device cannot be had.
class XAudio2OutputBackend : public AudioOutputBackend {
public:
    XAudio2OutputBackend();
    ~XAudio2OutputBackend() override;
    XAudio2OutputBackend(const XAudio2OutputBackend&) = delete;
    XAudio2OutputBackend& operator=(const XAudio2OutputBackend&) = delete;

    bool open(uint32_t channelCount, uint32_t sampleRate) override;
    void close() override;
    bool isOpen() const override;
    bool hasCriticalError() const override;
    std::unique_ptr<AudioOutputVoice> createVoice(const AudioOutputFormat& format) override;

private:
    // The engine's callbacks, on XAudio2's processing thread.
    class EngineCallback : public IXAudio2EngineCallback {
    public:
        explicit EngineCallback(std::atomic<bool>& criticalError) : criticalError(criticalError) {}
        void STDMETHODCALLTYPE OnProcessingPassStart() override {}
        void STDMETHODCALLTYPE OnProcessingPassEnd() override {}
        void STDMETHODCALLTYPE OnCriticalError(HRESULT) override { criticalError = true; }

    private:
        std::atomic<bool>& criticalError;
    };

    Microsoft::WRL::ComPtr<IXAudio2> audio;
    IXAudio2MasteringVoice* master = nullptr;
    std::atomic<bool> criticalError{false};
    EngineCallback engineCallback{criticalError};
    bool callbackRegistered = false;
};

}  // namespace DirectX
