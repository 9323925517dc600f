#pragma once

#include <cstdint>
#include <memory>

#include "platform/os/WindowsTypes.h"

namespace DirectX {

class AudioEngineCore;

enum AUDIO_ENGINE_FLAGS : uint32_t {
    AudioEngine_Default = 0,
};

// The Windows audio stream categories; only the numbers matter here.
enum AUDIO_STREAM_CATEGORY : int32_t {
    AudioCategory_Other = 0,
    AudioCategory_Media = 11,
};

// The audio engine on the default output device. Without a usable device it runs
// in a silent state: Update() returns false, IsCriticalError() is false and
// IsAudioDevicePresent() is false; sound-effect instances can still be created and
// fed, and their buffers stay pending.
class AudioEngine {
public:
    // `format` gives channels and sample rate of the mix; null takes the device's own.
    // only the default device exists here, so a device id other than null or empty
    // is refused with std::invalid_argument.
    explicit AudioEngine(AUDIO_ENGINE_FLAGS flags = AudioEngine_Default,
                         const WAVEFORMATEX* format = nullptr, const wchar_t* deviceId = nullptr,
                         AUDIO_STREAM_CATEGORY category = AudioCategory_Other);
    ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Runs the buffer-needed callbacks of the instances on the calling thread.
    // False when the engine cannot play (no device, or a critical error).
    bool Update();
    bool IsCriticalError() const;
    bool IsAudioDevicePresent() const;
    // Re-creates the output on the default device; true when a device was opened.
    bool Reset(const WAVEFORMATEX* format = nullptr, const wchar_t* deviceId = nullptr);

    // For the sound-effect instances created on this engine.
    std::shared_ptr<AudioEngineCore> core() const;

private:
    std::shared_ptr<AudioEngineCore> engineCore;
};

}  // namespace DirectX
