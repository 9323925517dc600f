// The process-wide objects of korvel_NDI and the order in which they go at unload.
//
// Loading constructs the NDILibrary and nothing else; the runtime is not touched until
// InitializeNDI. At unload Logger goes first (so nothing the later destructors set off is
// logged), then the audio engine, then the NDILibrary.
//
// UnloadOrder is constructed when the library is loaded, so its destructor is registered
// before that of any plug-in loaded after korvel_NDI (korvel_Capture links against it)
// and runs after theirs, at dlclose and at process exit alike. Logger lives in another
// translation unit and may be destroyed before or after it; either way it is released
// first (the logging library empties it before its own destruction, see Log.cpp).
//
// A runtime bound later is torn down at exit before UnloadOrder runs; initialisation
// therefore also registers the same release to run at exit before the runtime's own
// destructors (releaseAtExitBeforeRuntime).
//
// After UnloadOrder has run, getNDILibrary() answers empty and every export reports
// failure: code that runs later in the process's exit may still call them.

#include <atomic>
#include <memory>

#include "logging/Log.h"
#include "ndi/library/NDILibrary.h"
#include "ndi/receiving/NDIAudioReceiver.h"

namespace {
std::shared_ptr<NDILibrary> ndiLibrary = std::make_shared<NDILibrary>();
// Trivially destructible, so it can still be read once every other object is gone.
std::atomic<bool> released{false};
}  // namespace

// The audio engine, defined after the NDILibrary so that even static destruction alone
// releases it first.
std::unique_ptr<DirectX::AudioEngine> NDIAudioReceiver::AudioOutput;

namespace {

void releaseProcessObjects() {
    released = true;
    korvel::logging::setLogger(nullptr);
    NDIAudioReceiver::releaseAudioOutput();
    std::atomic_store(&ndiLibrary, std::shared_ptr<NDILibrary>());
}

struct UnloadOrder {
    ~UnloadOrder() { releaseProcessObjects(); }
};

UnloadOrder unloadOrder;

}  // namespace

void releaseAtExitBeforeRuntime() {
    // A runtime loaded after korvel_NDI registered its own exit-time destructors after
    // UnloadOrder's, so they would run first and leave our instances dangling. An object
    // constructed now is destroyed before them (and at dlclose of korvel_NDI, with
    // UnloadOrder). Not std::atexit: a sanitizer's handler for it outlives a dlclose.
    static UnloadOrder beforeTheRuntime;
}

std::shared_ptr<NDILibrary> getNDILibrary() {
    if (released) {
        return {};
    }
    return std::atomic_load(&ndiLibrary);
}
