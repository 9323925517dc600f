#pragma once

// Keeps the loaded module (DLL or shared object) whose code a worker thread runs in memory
// while that thread lives.
//
// Windows: a DLL's static destructors run under the loader lock, and a thread ending needs
// that lock too, so a destructor that waits for a thread of its DLL at FreeLibrary never
// returns. Each worker thread therefore holds a reference to its DLL and leaves with
// FreeLibraryAndExitThread: a host's FreeLibrary while such threads run leaves the DLL loaded
// (its destructors do not run then) until the last of them ends. At process exit the system
// has ended every other thread before the destructors run, so there is none to wait for (see
// ProcessLifetime).
//
// Elsewhere unloading waits for nothing of the kind; the reference holds nothing.
namespace korvel::os {

class ModuleReference {
public:
    // A reference to the module this code is linked into (korvel_os is linked into each
    // plug-in), taken on the thread that starts the worker.
    static ModuleReference acquire();

    ModuleReference() = default;
    ~ModuleReference();
    ModuleReference(ModuleReference&& other) noexcept;
    ModuleReference& operator=(ModuleReference&& other) noexcept;
    ModuleReference(const ModuleReference&) = delete;
    ModuleReference& operator=(const ModuleReference&) = delete;

    // Called last on the worker thread, with nothing of the thread's own left to destroy:
    // on Windows it releases the reference and ends the thread there and then (the code
    // after it may be unloaded); elsewhere it releases the reference and returns.
    void releaseAndEndThread();

    // True while the process is exiting (ProcessLifetime::isExiting): no thread may be
    // waited for.
    static bool processIsExiting();

private:
    void* module = nullptr;
};

}  // namespace korvel::os
