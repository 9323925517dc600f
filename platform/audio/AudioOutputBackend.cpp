#include "platform/audio/AudioOutputBackend.h"

#include <mutex>

#include "platform/audio/FAudioOutputBackend.h"

namespace DirectX {

namespace {

std::mutex& factoryMutex() {
    static std::mutex mutex;
    return mutex;
}

AudioOutputBackend::Factory& installedFactory() {
    static AudioOutputBackend::Factory factory;
    return factory;
}

}  // namespace

void AudioOutputBackend::setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(factoryMutex());
    installedFactory() = std::move(factory);
}

std::shared_ptr<AudioOutputBackend> AudioOutputBackend::create() {
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(factoryMutex());
        factory = installedFactory();
    }
    if (factory) {
        return factory();
    }
    return std::make_shared<FAudioOutputBackend>();
}

}  // namespace DirectX
