#include "platform/audio/faudio/FAudioOutputBackend.h"

#include <FAudio.h>

#include <stdexcept>

#include "platform/audio/faudio/FAudioMemory.h"
#include "platform/audio/faudio/FAudioOutputVoice.h"

namespace DirectX {

// FAudio hands the callback record back to us; the owner pointer follows it.
struct FAudioOutputBackend::EngineCallback {
    // Must stay the first member: handleCriticalError casts the address of this record back to the
    // whole struct.
    FAudioEngineCallback callbacks{};
    FAudioOutputBackend* owner = nullptr;
};

// SDL's hint function, as SDL publishes it (its enumerations are ints); FAudio runs on SDL.
extern "C" int SDL_SetHintWithPriority(const char* name, const char* value, int priority);

namespace {

void FAUDIOCALL ignoreProcessingPass(FAudioEngineCallback*) {}

// A plug-in does not take the host's signals: started without this hint, SDL installs its own
// SIGINT and SIGTERM handlers, and Ctrl-C or kill no longer end the host. At default priority,
// so that a host that uses SDL itself and has chosen otherwise keeps its choice.
void keepSdlOffTheHostsSignals() {
    constexpr int DefaultPriority = 0;  // SDL_HINT_DEFAULT
    SDL_SetHintWithPriority("SDL_NO_SIGNAL_HANDLERS", "1", DefaultPriority);
}

}  // namespace

void FAudioOutputBackend::handleCriticalError(FAudioEngineCallback* callback, uint32_t) {
    // The record is the first member of EngineCallback.
    reinterpret_cast<EngineCallback*>(callback)->owner->criticalError = true;
}

FAudioOutputBackend::FAudioOutputBackend() : engineCallback(std::make_unique<EngineCallback>()) {
    engineCallback->owner = this;
    engineCallback->callbacks.OnCriticalError = &FAudioOutputBackend::handleCriticalError;
    engineCallback->callbacks.OnProcessingPassStart = ignoreProcessingPass;
    engineCallback->callbacks.OnProcessingPassEnd = ignoreProcessingPass;
}

FAudioOutputBackend::~FAudioOutputBackend() {
    close();
}

bool FAudioOutputBackend::open(uint32_t channelCount, uint32_t sampleRate) {
    close();
    criticalError = false;
    keepSdlOffTheHostsSignals();
    // Counted from before the creation: the engine allocates from the first call on.
    FAudioMemory::engineOpened();
    if (FAudioCreateWithCustomAllocatorEXT(&audio, 0, FAUDIO_DEFAULT_PROCESSOR,
                                           &FAudioMemory::allocate, &FAudioMemory::release,
                                           &FAudioMemory::reallocate) != 0) {
        audio = nullptr;
        FAudioMemory::engineClosed();
        return false;
    }
    FAudio_RegisterForCallbacks(audio, &engineCallback->callbacks);
    // Fails cleanly when SDL finds no usable driver or device: the silent state.
    if (FAudio_CreateMasteringVoice(audio, &master, channelCount, sampleRate, 0, 0, nullptr) != 0) {
        master = nullptr;
        close();
        return false;
    }
    if (FAudio_StartEngine(audio) != 0) {
        close();
        return false;
    }
    return true;
}

void FAudioOutputBackend::close() {
    if (master != nullptr) {
        FAudioVoice_DestroyVoice(master);
        master = nullptr;
    }
    if (audio != nullptr) {
        FAudio_StopEngine(audio);
        FAudio_UnregisterForCallbacks(audio, &engineCallback->callbacks);
        FAudio_Release(audio);
        audio = nullptr;
        FAudioMemory::engineClosed();
    }
}

bool FAudioOutputBackend::isOpen() const {
    // A critical error does not change this: the backend counts as open until close is called.
    return master != nullptr;
}

bool FAudioOutputBackend::hasCriticalError() const {
    return criticalError;
}

std::unique_ptr<AudioOutputVoice> FAudioOutputBackend::createVoice(
    const AudioOutputFormat& format) {
    if (master == nullptr) {
        throw std::logic_error("No audio device open");
    }
    return std::make_unique<FAudioOutputVoice>(audio, format);
}

}  // namespace DirectX
