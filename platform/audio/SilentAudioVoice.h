#pragma once

#include <atomic>
#include <mutex>

#include "platform/audio/AudioOutputVoice.h"

namespace DirectX {

// The voice of an engine without a usable device: it accepts buffers and never
// plays them, so they stay pending until the voice is stopped or replaced.
class SilentAudioVoice : public AudioOutputVoice {
public:
    void start() override {}
    void stop() override;
    void setVolume(float) override {}
    void submit(const uint8_t* bytes, uint32_t length) override;
    uint32_t queuedBuffers() const override;
    uint64_t finishedBuffers() const override;

private:
    std::atomic<uint32_t> queued{0};
    std::atomic<uint64_t> finished{0};
};

}  // namespace DirectX
