/*
 * Forwards console calls to Windows and remembers in allocated whether allocConsole made the
 * console, which decides if freeConsole may give it up. Streams go through the C runtime.
 */
#include "platform/os/Console.h"

#include <windows.h>

namespace korvel::os {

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
    return true;
}

bool Console::freeConsole() {
    // Only a console this object allocated: one the process was started with stays.
    if (!allocated) {
        return false;
    }
    // Buffered output has to go out while the console is still attached.
    std::fflush(stdout);
    allocated = false;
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
