#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/AudioOutputVoice.h"

namespace DirectX {

// A voice of the scripted backend, seen from the test. Nothing plays by itself:
// the test finishes queued buffers when it wants to. Every queued buffer is
// checksummed when submitted and again when it finishes, so a buffer whose bytes
// changed while the voice still held it is counted as corrupted.
class ScriptedAudioVoice {
public:
    struct Submission {
        const uint8_t* bytes;
        uint32_t length;
    };

    explicit ScriptedAudioVoice(const AudioOutputFormat& format);

    AudioOutputFormat format() const;
    bool isPlaying() const;
    // The owning instance let go of the voice; it holds no buffer any more.
    bool isDestroyed() const;
    float volume() const;
    int startCount() const;
    int stopCount() const;
    // Every buffer ever submitted, in order.
    std::vector<Submission> submissions() const;
    uint32_t queuedBuffers() const;
    uint64_t finishedBuffers() const;
    uint32_t corruptedBuffers() const;

    // Finishes up to `count` of the oldest queued buffers; returns how many finished.
    uint32_t finish(uint32_t count);
    uint32_t finishAll();
    // The next submit throws std::runtime_error with this text.
    void failNextSubmit(const std::string& message);

    // Called through the voice handed to the engine.
    void start();
    void stop();
    void setVolume(float volume);
    void submit(const uint8_t* bytes, uint32_t length);
    void destroy();

private:
    struct Queued {
        const uint8_t* bytes;
        uint32_t length;
        uint64_t checksum;
    };

    static uint64_t checksum(const uint8_t* bytes, uint32_t length);

    const AudioOutputFormat voiceFormat;
    mutable std::mutex mutex;
    bool playing = false;
    bool destroyed = false;
    float gain = 1.0f;
    int starts = 0;
    int stops = 0;
    std::vector<Submission> history;
    std::deque<Queued> queue;
    uint64_t finished = 0;
    uint32_t corrupted = 0;
    std::string failure;
};

}  // namespace DirectX
