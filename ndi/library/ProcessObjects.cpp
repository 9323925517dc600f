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
//
// At the process's exit (ProcessLifetime) the release tears nothing down: the library and
// the audio engine live in storage that exit-time destruction never reaches and are left to
// the process end as they are, so no runtime is called, no thread is waited for and nothing
// a thread still uses goes. In a child made by fork() the parent's library and engine are
// abandoned the same way as the child starts: its exports see a library of its own, not
// initialised, and the parent's receivers, senders and finder, whose threads the child does
// not have, are never touched there.

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

#include "logging/Log.h"
#include "ndi/library/NDILibrary.h"
#include "ndi/receiving/NDIAudioReceiver.h"
#include "ndi/receiving/NDIReceiverInstance.h"
#include "platform/os/ProcessLifetime.h"

using korvel::os::NeverDestroyed;
using korvel::os::ProcessLifetime;

namespace {
NeverDestroyed<std::shared_ptr<NDILibrary>> ndiLibrary{std::make_shared<NDILibrary>()};
// Guards the pointer (a lock of our own rather than the standard library's for atomic shared
// pointers, which a forked child could find held by a thread it does not have).
std::mutex libraryLock;
// Trivially destructible, so it can still be read once every other object is gone.
std::atomic<bool> released{false};

NeverDestroyed<std::unique_ptr<DirectX::AudioEngine>> audioOutput;
}  // namespace

std::unique_ptr<DirectX::AudioEngine>& NDIAudioReceiver::AudioOutput = *audioOutput;

namespace {

void releaseProcessObjects() {
    released = true;
    korvel::logging::setLogger(nullptr);
    if (ProcessLifetime::isExiting()) {
        return;
    }
    NDIAudioReceiver::releaseAudioOutput();
    std::shared_ptr<NDILibrary> library;
    {
        std::lock_guard<std::mutex> guard(libraryLock);
        library = std::move(*ndiLibrary);
    }
    // Destroyed outside the lock: the teardown may take a while.
    library.reset();
}

struct UnloadOrder {
    ~UnloadOrder() { releaseProcessObjects(); }
};

UnloadOrder unloadOrder;

// In a forked child only the forking thread goes on, here, before fork() returns in it. It
// takes no lock: one may have been held by a thread of the parent, or by this very thread
// (a library we call may fork, as SDL's sound driver does when it starts D-Bus). The
// process-wide locks of korvel_NDI are made anew instead.
void startAfreshInChild() {
    NDIReceiverInstance::startAfreshInChild();
    NDIAudioReceiver::startAfreshInChild();
    // A new, free lock in the old one's place (a thread of the parent may have held it).
    ::new (static_cast<void*>(&libraryLock)) std::mutex();
    ProcessLifetime::abandon(std::move(*ndiLibrary));
    *ndiLibrary = std::make_shared<NDILibrary>();
}

struct Watches {
    Watches() {
        // After unloadOrder: at exit the watch comes first.
        ProcessLifetime::watchExit();
        ProcessLifetime::atForkChild(&startAfreshInChild);
    }
};

Watches watches;

}  // namespace

void releaseAtExitBeforeRuntime() {
    // A runtime loaded after korvel_NDI registered its own exit-time destructors after
    // UnloadOrder's, so they would run first and leave our instances dangling. An object
    // constructed now is destroyed before them (and at dlclose of korvel_NDI, with
    // UnloadOrder). Not std::atexit: a sanitizer's handler for it outlives a dlclose.
    static UnloadOrder beforeTheRuntime;
    static const bool watched = (ProcessLifetime::watchExit(), true);
    static_cast<void>(watched);
}

std::shared_ptr<NDILibrary> getNDILibrary() {
    if (released) {
        return {};
    }
    std::lock_guard<std::mutex> guard(libraryLock);
    return *ndiLibrary;
}
