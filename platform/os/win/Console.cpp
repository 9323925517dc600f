#include "platform/os/Console.h"

#include <windows.h>

namespace korvel::os {

namespace {

// Runs on a thread the system starts for the event.
BOOL WINAPI onControlEvent(DWORD event) {
    return Console::handleControlEvent(event) ? TRUE : FALSE;
}

}  // namespace

bool Console::handleControlEvent(DWORD event) {
    switch (event) {
        case CTRL_CLOSE_EVENT:
            // Once the process has left its console, closing the window no longer ends it.
            // The sink's lines go nowhere until logging is set up again.
            ::FreeConsole();
            return true;
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            return true;
        default:
            return false;
    }
}

HANDLE Console::getStdHandle(DWORD which) {
    return ::GetStdHandle(which);
}

bool Console::attachConsole(DWORD processId) {
    return ::AttachConsole(processId) != FALSE;
}

bool Console::allocConsole() {
    if (::AllocConsole() == FALSE) {
        return false;
    }
    allocated = true;
    ::SetConsoleCtrlHandler(&onControlEvent, TRUE);
    return true;
}

bool Console::freeConsole() {
    // Only a console this object allocated: one the process was started with stays.
    if (!allocated) {
        return false;
    }
    std::fflush(stdout);
    allocated = false;
    ::SetConsoleCtrlHandler(&onControlEvent, FALSE);
    // Fails harmlessly when closing the window has freed it already.
    return ::FreeConsole() != FALSE;
}

FILE* Console::reopenStream(const char* device, const char* mode, FILE* stream) {
    if (!device || !mode || !stream) {
        return nullptr;
    }
    return std::freopen(device, mode, stream);
}

void Console::closeStream(FILE* stream) {
    if (!stream) {
        return;
    }
    // The standard streams are only flushed, so that later output to them still works.
    if (stream == stdout || stream == stderr || stream == stdin) {
        std::fflush(stream);
    } else {
        std::fclose(stream);
    }
}

DWORD Console::currentProcessId() {
    return ::GetCurrentProcessId();
}

}  // namespace korvel::os
