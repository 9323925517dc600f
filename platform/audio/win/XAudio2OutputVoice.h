#pragma once

#include <windows.h>

#include <xaudio2.h>

#include <cstdint>
#include <mutex>

#include "platform/audio/AudioOutputVoice.h"

namespace DirectX {

// A source voice of 16-bit (or 8-bit) PCM. XAudio2 reads submitted bytes in place
// on its processing thread and reports each buffer it is done with.
class XAudio2OutputVoice : public AudioOutputVoice {
public:
    // Throws std::invalid_argument when XAudio2 refuses the format.
    XAudio2OutputVoice(IXAudio2* audio, const AudioOutputFormat& format);
    // Returns only once XAudio2 no longer uses the voice or its buffers.
    ~XAudio2OutputVoice() override;
    XAudio2OutputVoice(const XAudio2OutputVoice&) = delete;
    XAudio2OutputVoice& operator=(const XAudio2OutputVoice&) = delete;

    void start() override;
    void stop() override;
    void setVolume(float volume) override;
    void submit(const uint8_t* bytes, uint32_t length) override;
    uint32_t queuedBuffers() const override;
    uint64_t finishedBuffers() const override;

private:
    class VoiceCallback : public IXAudio2VoiceCallback {
    public:
        explicit VoiceCallback(XAudio2OutputVoice& owner) : owner(owner) {}
        void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32) override {}
        void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
        void STDMETHODCALLTYPE OnStreamEnd() override {}
        void STDMETHODCALLTYPE OnBufferStart(void*) override {}
        void STDMETHODCALLTYPE OnBufferEnd(void* context) override;
        void STDMETHODCALLTYPE OnLoopEnd(void*) override {}
        void STDMETHODCALLTYPE OnVoiceError(void*, HRESULT) override {}

    private:
        XAudio2OutputVoice& owner;
    };

    VoiceCallback callback{*this};
    IXAudio2SourceVoice* voice = nullptr;
    // Each stop starts a new generation: XAudio2 reports the buffers a stop dropped
    // some time later, and those reports must not count against buffers submitted
    // since. The counters are shared with XAudio2's processing thread; the lock is
    // never held across a call into XAudio2.
    mutable std::mutex countersLock;
    uint64_t generation = 0;
    uint64_t submitted = 0;
    uint64_t finished = 0;
    // Finished buffers of earlier generations, stopped ones included.
    uint64_t finishedBefore = 0;
};

}  // namespace DirectX
