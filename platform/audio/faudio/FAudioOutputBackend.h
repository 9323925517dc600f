#pragma once

#include <FAudio.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/AudioOutputBackend.h"

namespace DirectX {

// Plays on the default device through FAudio (SDL picks the driver). Without a
// usable device the mastering voice cannot be created and open() reports false.
class FAudioOutputBackend : public AudioOutputBackend {
public:
    FAudioOutputBackend();
    ~FAudioOutputBackend() override;

    bool open(uint32_t channelCount, uint32_t sampleRate) override;
    void close() override;
    bool isOpen() const override;
    bool hasCriticalError() const override;
    std::unique_ptr<AudioOutputVoice> createVoice(const AudioOutputFormat& format) override;

private:
    struct EngineCallback;
    static void handleCriticalError(FAudioEngineCallback* callback, uint32_t error);

    FAudio* audio = nullptr;
    FAudioMasteringVoice* master = nullptr;
    std::unique_ptr<EngineCallback> engineCallback;
    // Set by FAudio's mixing thread.
    std::atomic<bool> criticalError{false};
};

}  // namespace DirectX
