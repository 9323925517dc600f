/*
 * Thin front of the audio engine: it checks the device id, reduces the wave format to channels and
 * sample rate, and passes each call on to a core shared with the sound-effect instances.
 */
#include "platform/audio/AudioEngine.h"

#include <stdexcept>

#include "platform/audio/AudioEngineCore.h"

namespace DirectX {

namespace {

void checkDefaultDevice(const wchar_t* deviceId) {
    if (deviceId != nullptr && deviceId[0] != L'\0') {
        throw std::invalid_argument("Only the default audio device can be opened");
    }
}

uint32_t mixChannels(const WAVEFORMATEX* format) {
    // 0 stands for "no wish", which leaves the choice to the device.
    return format != nullptr ? format->nChannels : 0;
}

uint32_t mixSampleRate(const WAVEFORMATEX* format) {
    return format != nullptr ? format->nSamplesPerSec : 0;
}

}  // namespace

AudioEngine::AudioEngine(AUDIO_ENGINE_FLAGS, const WAVEFORMATEX* format, const wchar_t* deviceId,
                         AUDIO_STREAM_CATEGORY) {
    // Checked first, so a refused id throws before an output backend is created.
    checkDefaultDevice(deviceId);
    engineCore = std::make_shared<AudioEngineCore>(AudioOutputBackend::create(),
                                                   mixChannels(format), mixSampleRate(format));
}

AudioEngine::~AudioEngine() {
    // Explicit, because instances holding core() can keep it alive after the engine.
    engineCore->shutdown();
}

bool AudioEngine::Update() {
    return engineCore->update();
}

bool AudioEngine::IsCriticalError() const {
    return engineCore->isCriticalError();
}

bool AudioEngine::IsAudioDevicePresent() const {
    return engineCore->isDevicePresent();
}

bool AudioEngine::Reset(const WAVEFORMATEX* format, const wchar_t* deviceId) {
    // Throws before the core is touched, so the current output stays.
    checkDefaultDevice(deviceId);
    return engineCore->reset(mixChannels(format), mixSampleRate(format));
}

std::shared_ptr<AudioEngineCore> AudioEngine::core() const {
    return engineCore;
}

}  // namespace DirectX
