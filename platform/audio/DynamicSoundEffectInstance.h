#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/audio/AudioOutputVoice.h"

namespace DirectX {

class AudioEngine;
class AudioEngineCore;

enum SOUND_EFFECT_INSTANCE_FLAGS : uint32_t {
    SoundEffectInstance_Default = 0,
};

// A streaming voice for interleaved PCM fed by its owner. During each engine
// Update() the instance asks for data through the buffer-needed callback, with
// itself as argument: when playback has started and fewer than 3 buffers are
// queued, and when a submitted buffer has finished since the last update (at most
// one call per update). Submitted bytes are read in place, never copied: a buffer
// must stay untouched until GetPendingBufferCount() no longer counts it.
class DynamicSoundEffectInstance {
public:
    using BufferNeeded = std::function<void(DynamicSoundEffectInstance*)>;

    // Throws std::invalid_argument for a format that cannot be played.
    DynamicSoundEffectInstance(AudioEngine* engine, BufferNeeded bufferNeeded, int sampleRate,
                               int channels, int sampleBits = 16,
                               SOUND_EFFECT_INSTANCE_FLAGS flags = SoundEffectInstance_Default);
    // No submitted buffer is read after this returns.
    ~DynamicSoundEffectInstance();
    DynamicSoundEffectInstance(const DynamicSoundEffectInstance&) = delete;
    DynamicSoundEffectInstance& operator=(const DynamicSoundEffectInstance&) = delete;

    // Starts or resumes playback.
    void Play();
    // Immediate: playback ends at once and no submitted buffer is read any more.
    // Otherwise no more data is asked for and what is queued plays out.
    void Stop(bool immediate = true);
    // Linear gain, 1.0 = unchanged.
    void SetVolume(float volume);
    // Queues the bytes without copying them. Throws std::invalid_argument for an
    // empty block or one that is not whole sample frames, std::runtime_error when
    // the output refuses it.
    void SubmitBuffer(const uint8_t* bytes, size_t length);
    // Submitted buffers not yet finished.
    int GetPendingBufferCount() const;

private:
    friend class AudioEngineCore;

    AudioOutputFormat format() const;
    // Engine side, with the engine's instance list locked.
    void serveUpdate();
    void replaceVoice(std::unique_ptr<AudioOutputVoice> voice);

    const AudioOutputFormat playFormat;
    const BufferNeeded bufferNeeded;
    std::shared_ptr<AudioEngineCore> core;
    // Guards the voice and the play state against the engine's reset.
    mutable std::mutex mutex;
    std::unique_ptr<AudioOutputVoice> voice;
    bool playing = false;
    float volume = 1.0f;
    uint64_t lastFinished = 0;
};

}  // namespace DirectX
