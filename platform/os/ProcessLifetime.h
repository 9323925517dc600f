#pragma once

// How the process a plug-in runs in ends, and what the plug-in leaves to it.
//
// At the process's exit the plug-ins tear nothing down: on Windows the system has ended
// every other thread before the exit-time destructors run (a join or a wait for one never
// returns), and a runtime loaded after a plug-in has been detached before it; on Linux the
// runtime's own exit-time destructors may have run. So what is left then is abandoned to the
// process end: no runtime call, no wait for a thread, no object destroyed that another thread
// may still use. Unloading a plug-in while the process goes on (FreeLibrary, dlclose) still
// tears down in order.
//
// A child made by fork() inherits the objects of its parent but none of its threads: objects
// of the parent are never torn down there either (their threads do not exist, a condition
// one of them waited on can never be destroyed, and a thread handle may name a thread the
// child made since).
#include <memory>
#include <new>
#include <utility>

namespace korvel::os {

class ProcessLifetime {
public:
    // True once the process's exit is under way. Windows: this module's process detach with
    // the process terminating (or the system reports the process shutting down). Linux: the
    // exit handlers have reached the last watchExit() of this module. False at an unload.
    // (On Linux a module loaded with the program rather than by dlopen is finalised by the
    // dynamic loader before the handlers registered at its load run: it sees no exit.)
    static bool isExiting();

    // Makes isExiting() true at exit before the exit-time destructors registered so far run.
    // Call it right after a static object whose destructor asks isExiting() is constructed
    // (exit runs destructors in reverse order of construction). Nothing to do on Windows.
    static void watchExit();

    // Changes in each child made by fork(). A thread started in another generation does not
    // exist in this process. Always 0 on Windows.
    static unsigned generation();

    // Keeps `object` for the rest of the process: it is never destroyed (nor released), so
    // what it holds stays valid for threads that may still use it.
    static void abandon(std::shared_ptr<void> object);

    // Runs `child` in each child made by fork(), on its one thread before fork() returns
    // there; unregistered when this module is unloaded. Nothing on Windows.
    static void atForkChild(void (*child)());
};

// Storage for a static object that exit-time destruction never reaches: the T is made in
// place and this holder has no destructor. What an unload must tear down, its owner tears
// down itself (resets what the T holds, or calls destroy()).
template <typename T>
class NeverDestroyed {
public:
    template <typename... Arguments>
    explicit NeverDestroyed(Arguments&&... arguments) {
        ::new (static_cast<void*>(storage)) T(std::forward<Arguments>(arguments)...);
    }
    NeverDestroyed(const NeverDestroyed&) = delete;
    NeverDestroyed& operator=(const NeverDestroyed&) = delete;

    T& get() { return *std::launder(reinterpret_cast<T*>(storage)); }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }
    // Once, at an unload; nothing may use the object afterwards.
    void destroy() { get().~T(); }

private:
    alignas(T) unsigned char storage[sizeof(T)];
};

// A static object destroyed when its module is unloaded and left as it is at the process's
// exit. Call ProcessLifetime::watchExit() right after constructing it.
template <typename T>
class LeftAtExit {
public:
    template <typename... Arguments>
    explicit LeftAtExit(Arguments&&... arguments) : object(std::forward<Arguments>(arguments)...) {}
    ~LeftAtExit() {
        if (!ProcessLifetime::isExiting()) {
            object.destroy();
        }
    }
    LeftAtExit(const LeftAtExit&) = delete;
    LeftAtExit& operator=(const LeftAtExit&) = delete;

    T& get() { return *object; }
    T& operator*() { return get(); }
    T* operator->() { return &get(); }

private:
    NeverDestroyed<T> object;
};

}  // namespace korvel::os
