#include "platform/os/ProcessLifetime.h"

#include <windows.h>

#include <atomic>

namespace {

// Set by this module's process detach when the process terminates (a non-null reserved
// argument); a FreeLibrary passes null.
std::atomic<bool> detachingAtExit{false};

// ntdll's own answer to "is the process exiting"; the SDK headers do not declare it.
using ShutdownInProgress = BOOLEAN(NTAPI*)();

ShutdownInProgress shutdownInProgress() {
    static const ShutdownInProgress function =
        reinterpret_cast<ShutdownInProgress>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "RtlDllShutdownInProgress")));
    return function;
}

}  // namespace

// The entry point the C runtime's DLL start-up calls, on process detach before it runs the
// module's static destructors. (In a program it is never called.)
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) {
        detachingAtExit = true;
    }
    return TRUE;
}

namespace korvel::os {

bool ProcessLifetime::isExiting() {
    if (detachingAtExit) {
        return true;
    }
    const ShutdownInProgress function = shutdownInProgress();
    return function != nullptr && function() != FALSE;
}

void ProcessLifetime::watchExit() {}

unsigned ProcessLifetime::generation() {
    return 0;
}

void ProcessLifetime::atForkChild(void (*)()) {}

}  // namespace korvel::os
