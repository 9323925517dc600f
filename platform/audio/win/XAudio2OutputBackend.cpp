/*
 * Owns one XAudio2 engine and its mastering voice, and creates source voices on that engine.
 * open() first closes what was open, and its failure paths leave the backend closed again. A
 * non-null `master` is what counts as open, both for isOpen() and for createVoice().
 */
#include "platform/audio/win/XAudio2OutputBackend.h"

#include <stdexcept>

#include "platform/audio/win/XAudio2OutputVoice.h"

namespace DirectX {

XAudio2OutputBackend::XAudio2OutputBackend() = default;

XAudio2OutputBackend::~XAudio2OutputBackend() {
    close();
}

bool XAudio2OutputBackend::open(uint32_t channelCount, uint32_t sampleRate) {
    close();
    // Cleared after close() has unregistered the callback, so the previous engine cannot set it
    // again.
    criticalError = false;
    if (FAILED(::XAudio2Create(audio.GetAddressOf(), 0, XAUDIO2_DEFAULT_PROCESSOR))) {
        audio.Reset();
        return false;
    }
    // A refused registration does not fail open(); the result is kept so that close() unregisters
    // only what was registered.
    callbackRegistered = SUCCEEDED(audio->RegisterForCallbacks(&engineCallback));
    // 0 channels or rate: the device's own. Fails when there is no output device.
    if (FAILED(audio->CreateMasteringVoice(&master, channelCount, sampleRate, 0, nullptr, nullptr,
                                           AudioCategory_Other))) {
        // close() destroys any non-null master, so it must be null when none was created.
        master = nullptr;
        close();
        return false;
    }
    if (FAILED(audio->StartEngine())) {
        close();
        return false;
    }
    return true;
}

void XAudio2OutputBackend::close() {
    if (master) {
        master->DestroyVoice();
        master = nullptr;
    }
    if (audio) {
        audio->StopEngine();
        if (callbackRegistered) {
            audio->UnregisterForCallbacks(&engineCallback);
            callbackRegistered = false;
        }
        audio.Reset();
    }
}

bool XAudio2OutputBackend::isOpen() const {
    return master != nullptr;
}

bool XAudio2OutputBackend::hasCriticalError() const {
    return criticalError;
}

std::unique_ptr<AudioOutputVoice> XAudio2OutputBackend::createVoice(
    const AudioOutputFormat& format) {
    if (!master) {
        throw std::logic_error("No audio device open");
    }
    // The voice gets a plain pointer to the engine, so it must be destroyed before close()
    // releases that engine.
    return std::make_unique<XAudio2OutputVoice>(audio.Get(), format);
}

}  // namespace DirectX
