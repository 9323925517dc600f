#pragma once

#include <FAudio.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/audio/AudioOutputVoice.h"

namespace DirectX {

// A source voice of 16-bit (or 8-bit) PCM. FAudio reads submitted bytes in place
// on its mixing thread and reports each buffer it is done with.
class FAudioOutputVoice : public AudioOutputVoice {
public:
    // Throws std::invalid_argument when FAudio refuses the format.
    FAudioOutputVoice(FAudio* audio, const AudioOutputFormat& format);
    ~FAudioOutputVoice() override;

    void start() override;
    void stop() override;
    void setVolume(float volume) override;
    void submit(const uint8_t* bytes, uint32_t length) override;
    uint32_t queuedBuffers() const override;
    uint64_t finishedBuffers() const override;

private:
    struct VoiceCallback;
    static void handleBufferEnd(FAudioVoiceCallback* callback, void* context);

    std::unique_ptr<VoiceCallback> voiceCallback;
    FAudioSourceVoice* voice = nullptr;
    // Each stop starts a new generation: FAudio reports the buffers a stop dropped some
    // time later, and those reports must not count against buffers submitted since.
    // The counters are shared with FAudio's mixing thread; the lock is never held
    // across a call into FAudio.
    mutable std::mutex countersLock;
    uint64_t generation = 0;
    uint64_t submitted = 0;
    uint64_t finished = 0;
    // Finished buffers of earlier generations, stopped ones included.
    uint64_t finishedBefore = 0;
};

}  // namespace DirectX
