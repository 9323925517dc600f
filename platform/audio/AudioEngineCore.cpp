/*
 * Keeps a list of playing instances and hands each one a voice that matches the state of the
 * device: a backend voice while it is open, a silent one otherwise. One mutex covers the list, the
 * flags and the calls into the backend. Update, reset and shutdown call into instances with that
 * mutex held, and each instance then takes its own, so the order is engine first, instance second.
 * Code that holds an instance's lock must not call back in here.
 */
#include "platform/audio/AudioEngineCore.h"

#include <algorithm>
#include <exception>

#include "platform/audio/DynamicSoundEffectInstance.h"
#include "platform/audio/SilentAudioVoice.h"

namespace DirectX {

AudioEngineCore::AudioEngineCore(std::shared_ptr<AudioOutputBackend> backend, uint32_t channelCount,
                                 uint32_t sampleRate)
    : backend(std::move(backend)) {
    std::lock_guard<std::mutex> lock(mutex);
    openLocked(channelCount, sampleRate);
}

AudioEngineCore::~AudioEngineCore() {
    shutdown();
}

bool AudioEngineCore::update() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!deviceOpen || backend->hasCriticalError()) {
        return false;
    }
    // Callbacks run with the list locked, so no instance can go away under them;
    // a callback must therefore not create or destroy instances.
    for (DynamicSoundEffectInstance* instance : instances) {
        instance->serveUpdate();
    }
    return true;
}

bool AudioEngineCore::reset(uint32_t channelCount, uint32_t sampleRate) {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        return false;
    }
    // Voices of the old device go before it closes.
    for (DynamicSoundEffectInstance* instance : instances) {
        // A null voice destroys the old one, and until the second loop ends a block submitted from
        // another thread is dropped.
        instance->replaceVoice(nullptr);
    }
    closeLocked();
    openLocked(channelCount, sampleRate);
    for (DynamicSoundEffectInstance* instance : instances) {
        std::unique_ptr<AudioOutputVoice> voice;
        try {
            voice = makeVoice(instance->format());
        } catch (const std::exception&) {
            // The new device refuses this format: the instance goes on silently.
            voice = std::make_unique<SilentAudioVoice>();
        }
        instance->replaceVoice(std::move(voice));
    }
    // False still leaves each instance with a voice: makeVoice hands out silent ones while no
    // device is open, so a later reset can bring the sound back.
    return deviceOpen;
}

bool AudioEngineCore::isCriticalError() const {
    std::lock_guard<std::mutex> lock(mutex);
    return deviceOpen && backend->hasCriticalError();
}

bool AudioEngineCore::isDevicePresent() const {
    std::lock_guard<std::mutex> lock(mutex);
    return deviceOpen;
}

void AudioEngineCore::shutdown() {
    std::lock_guard<std::mutex> lock(mutex);
    if (closed) {
        return;
    }
    for (DynamicSoundEffectInstance* instance : instances) {
        instance->replaceVoice(nullptr);
    }
    closeLocked();
    // Closing is final: reset now returns false, and the destructor's own call after an explicit
    // shutdown returns early.
    closed = true;
    for (DynamicSoundEffectInstance* instance : instances) {
        // A silent voice rather than none, so that blocks submitted later are still accepted and
        // counted as pending.
        instance->replaceVoice(std::make_unique<SilentAudioVoice>());
    }
}

std::unique_ptr<AudioOutputVoice> AudioEngineCore::attach(DynamicSoundEffectInstance* instance,
                                                          const AudioOutputFormat& format) {
    std::lock_guard<std::mutex> lock(mutex);
    // The voice comes first because createVoice may throw. The instance's constructor then fails
    // and its destructor never runs, so an entry already in the list would be left dangling.
    auto voice = makeVoice(format);
    instances.push_back(instance);
    return voice;
}

void AudioEngineCore::detach(DynamicSoundEffectInstance* instance) {
    std::lock_guard<std::mutex> lock(mutex);
    instances.erase(std::remove(instances.begin(), instances.end(), instance), instances.end());
}

// The caller holds the mutex. A format can be refused only while the device is open, since a
// silent voice takes any.
std::unique_ptr<AudioOutputVoice> AudioEngineCore::makeVoice(const AudioOutputFormat& format) {
    if (deviceOpen) {
        return backend->createVoice(format);
    }
    return std::make_unique<SilentAudioVoice>();
}

void AudioEngineCore::openLocked(uint32_t channelCount, uint32_t sampleRate) {
    deviceOpen = backend->open(channelCount, sampleRate);
}

void AudioEngineCore::closeLocked() {
    backend->close();
    deviceOpen = false;
}

}  // namespace DirectX
