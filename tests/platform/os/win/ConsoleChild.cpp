// A host in miniature that shows its log in a console of its own: it leaves the console it was
// started with, allocates one through the OS layer (as the console sink does), and presses
// Ctrl+C in it. It ends with 42 when it lived through that.

#include <windows.h>

#include "platform/os/Console.h"

int main() {
    ::FreeConsole();
    korvel::os::Console console;
    if (!console.allocConsole()) {
        return 2;
    }
    // Wine delivers control events only to a console with a window (a display).
    if (!::GetConsoleWindow()) {
        return 3;
    }
    // Not ignored in this process, whatever it inherited.
    ::SetConsoleCtrlHandler(nullptr, FALSE);
    if (!::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        return 4;
    }
    ::Sleep(1000);
    console.freeConsole();
    return 42;
}
