/*
 * Streams an owner's PCM blocks into a voice that the engine core supplies and may swap at any
 * time. The constructor checks the format and attaches to the core, and from then on the core
 * drives serveUpdate, which decides under the instance's lock whether data is needed and calls the
 * owner back after releasing it. Volume and play state are kept here as well as in the voice, so a
 * replacement voice can take them over.
 */
#include "platform/audio/DynamicSoundEffectInstance.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioEngineCore.h"

namespace DirectX {

namespace {

// Below this many queued buffers a playing instance asks for more.
constexpr uint32_t LowWaterBuffers = 3;

// Checks the signed values before they are cast, so a negative rate or channel count throws
// instead of turning into a huge unsigned one. It also guarantees a block size of at least one
// byte, which SubmitBuffer divides by.
AudioOutputFormat checkedFormat(int sampleRate, int channels, int sampleBits) {
    if (sampleRate < 1000 || sampleRate > 200000 || channels < 1 || channels > 8 ||
        (sampleBits != 8 && sampleBits != 16)) {
        throw std::invalid_argument("Unsupported audio format: " + std::to_string(sampleRate) +
                                    " Hz, " + std::to_string(channels) + " channels, " +
                                    std::to_string(sampleBits) + " bits");
    }
    AudioOutputFormat format;
    format.sampleRate = static_cast<uint32_t>(sampleRate);
    format.channelCount = static_cast<uint32_t>(channels);
    format.bitsPerSample = static_cast<uint32_t>(sampleBits);
    return format;
}

}  // namespace

DynamicSoundEffectInstance::DynamicSoundEffectInstance(AudioEngine* engine,
                                                       BufferNeeded bufferNeeded, int sampleRate,
                                                       int channels, int sampleBits,
                                                       SOUND_EFFECT_INSTANCE_FLAGS)
    : playFormat(checkedFormat(sampleRate, channels, sampleBits)),
      bufferNeeded(std::move(bufferNeeded)) {
    if (engine == nullptr) {
        throw std::invalid_argument("No audio engine for the sound-effect instance");
    }
    core = engine->core();
    voice = core->attach(this, playFormat);
}

DynamicSoundEffectInstance::~DynamicSoundEffectInstance() {
    // Detaching waits for a running update, reset or shutdown to end. It must come before this
    // instance's lock is taken: those calls take the engine's lock first, and the opposite order
    // could deadlock.
    core->detach(this);
    std::lock_guard<std::mutex> lock(mutex);
    voice.reset();
}

void DynamicSoundEffectInstance::Play() {
    std::lock_guard<std::mutex> lock(mutex);
    playing = true;
    // Starting a playing voice changes nothing.
    if (voice) {
        voice->start();
    }
}

void DynamicSoundEffectInstance::Stop(bool immediate) {
    std::lock_guard<std::mutex> lock(mutex);
    if (immediate && voice) {
        voice->stop();
    }
    // Without immediate this flag is all that changes: the voice keeps running through its queue
    // while serveUpdate no longer asks for data.
    playing = false;
}

void DynamicSoundEffectInstance::SetVolume(float newVolume) {
    std::lock_guard<std::mutex> lock(mutex);
    volume = newVolume;
    if (voice) {
        voice->setVolume(newVolume);
    }
}

void DynamicSoundEffectInstance::SubmitBuffer(const uint8_t* bytes, size_t length) {
    // Only whole frames pass: 16-bit stereo has 2 * (16 / 8) = 4 bytes per frame, so 4096 bytes
    // are accepted and 4098 throw. The upper limit protects the cast to 32 bits below.
    if (bytes == nullptr || length == 0 || length % playFormat.blockAlign() != 0 ||
        length > std::numeric_limits<uint32_t>::max()) {
        throw std::invalid_argument("Invalid audio data block");
    }
    std::lock_guard<std::mutex> lock(mutex);
    // Between the voices of an engine reset the block is dropped unread.
    if (voice) {
        voice->submit(bytes, static_cast<uint32_t>(length));
    }
}

int DynamicSoundEffectInstance::GetPendingBufferCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return voice ? static_cast<int>(voice->queuedBuffers()) : 0;
}

AudioOutputFormat DynamicSoundEffectInstance::format() const {
    return playFormat;
}

void DynamicSoundEffectInstance::serveUpdate() {
    bool needed = false;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!voice) {
            return;
        }
        const uint64_t finished = voice->finishedBuffers();
        const bool anyFinished = finished != lastFinished;
        // Stored even while not playing, so buffers that finish after a stop do not trigger a
        // request later. If the count went from 5 to 7 since the last update, that makes one
        // request, not two.
        lastFinished = finished;
        needed = playing && (anyFinished || voice->queuedBuffers() < LowWaterBuffers);
    }
    // Outside the lock: the callback submits through this instance.
    if (needed && bufferNeeded) {
        bufferNeeded(this);
    }
}

void DynamicSoundEffectInstance::replaceVoice(std::unique_ptr<AudioOutputVoice> newVoice) {
    std::lock_guard<std::mutex> lock(mutex);
    voice = std::move(newVoice);
    if (voice) {
        voice->setVolume(volume);
        if (playing) {
            voice->start();
        }
        // A new voice has its own count. Taking it as the baseline keeps the difference from the
        // old voice's count from looking like a finished buffer.
        lastFinished = voice->finishedBuffers();
    }
}

}  // namespace DirectX
