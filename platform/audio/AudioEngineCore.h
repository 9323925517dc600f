#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/audio/AudioOutputBackend.h"

namespace DirectX {

class DynamicSoundEffectInstance;

// The state an AudioEngine shares with its sound-effect instances: the backend,
// whether its device is open, and the instances to serve on each update. Shared
// ownership lets an instance outlive its engine safely (it then plays silently).
class AudioEngineCore {
public:
    AudioEngineCore(std::shared_ptr<AudioOutputBackend> backend, uint32_t channelCount,
                    uint32_t sampleRate);
    ~AudioEngineCore();

    // Runs the buffer-needed callbacks on the calling thread; false when nothing can play.
    bool update();
    // Re-opens the default device; instances move onto it with their volume and play
    // state, and the buffers they had queued are dropped.
    bool reset(uint32_t channelCount, uint32_t sampleRate);
    bool isCriticalError() const;
    bool isDevicePresent() const;
    // Closes the device for good; instances left behind play silently.
    void shutdown();

    // Registers the instance and returns the voice it plays through.
    std::unique_ptr<AudioOutputVoice> attach(DynamicSoundEffectInstance* instance,
                                             const AudioOutputFormat& format);
    // After this returns, no update calls the instance's callback again.
    void detach(DynamicSoundEffectInstance* instance);

private:
    std::unique_ptr<AudioOutputVoice> makeVoice(const AudioOutputFormat& format);
    void openLocked(uint32_t channelCount, uint32_t sampleRate);
    void closeLocked();

    // Held across every update and every change of the instance list.
    mutable std::mutex mutex;
    std::shared_ptr<AudioOutputBackend> backend;
    bool deviceOpen = false;
    bool closed = false;
    std::vector<DynamicSoundEffectInstance*> instances;
};

}  // namespace DirectX
