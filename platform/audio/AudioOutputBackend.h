#pragma once

#include <cstdint>
#include <memory>

#include "platform/audio/AudioOutputVoice.h"

namespace DirectX {

// The output device an AudioEngine plays on: the platform's on the default device, unless a
// test puts another backend in place (korvel::os::ProcessWide<AudioOutputBackend>, e.g. a
// ScriptedAudioBackend).
class AudioOutputBackend {
public:
    virtual ~AudioOutputBackend() = default;

    // Opens the default device with the given mix layout (0 = the device's own).
    // False when no device can be opened; the backend then stays closed.
    virtual bool open(uint32_t channelCount, uint32_t sampleRate) = 0;
    // Every voice of this backend is destroyed before close.
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The open device failed and cannot play any more.
    virtual bool hasCriticalError() const = 0;
    // Only while open. Throws std::invalid_argument for a format the device refuses.
    virtual std::unique_ptr<AudioOutputVoice> createVoice(const AudioOutputFormat& format) = 0;

    // The backend of an engine created now: a test's replacement, or else a new backend of
    // the platform (FAudio here, XAudio2 on Windows).
    static std::shared_ptr<AudioOutputBackend> create();
};

}  // namespace DirectX
