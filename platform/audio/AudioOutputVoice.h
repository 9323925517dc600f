#pragma once

#include <cstdint>

namespace DirectX {

// PCM layout of the data a voice plays: interleaved samples of `bitsPerSample` bits.
struct AudioOutputFormat {
    uint32_t sampleRate = 0;
    uint32_t channelCount = 0;
    uint32_t bitsPerSample = 0;

    uint32_t blockAlign() const { return channelCount * (bitsPerSample / 8); }
};

// One stream of PCM on an output, as a backend provides it. Submitted bytes are
// read in place while they play; once the voice counts a buffer as finished, or
// once the voice is stopped or destroyed, it never reads that buffer again.
class AudioOutputVoice {
public:
    virtual ~AudioOutputVoice() = default;

    virtual void start() = 0;
    // Halts at once and drops every queued buffer (they count as finished).
    virtual void stop() = 0;
    virtual void setVolume(float volume) = 0;
    // Queues the bytes without copying them; throws std::runtime_error when the
    // output refuses them.
    virtual void submit(const uint8_t* bytes, uint32_t length) = 0;
    // Buffers submitted and not yet finished.
    virtual uint32_t queuedBuffers() const = 0;
    // Running count of finished buffers, so a caller can tell that some finished
    // since it last looked.
    virtual uint64_t finishedBuffers() const = 0;
};

}  // namespace DirectX
