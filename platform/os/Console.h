#pragma once

#include <cstdio>
#include <memory>

#include "platform/os/ProcessWide.h"
#include "platform/os/WindowsTypes.h"

#if !defined(_WIN32)
// The SDK's values (windows.h on Windows).
constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
#endif

// The console calls the console sink makes: the system's on Windows (where a console it
// allocates cannot end the process, see handleControlEvent). Elsewhere a process's
// console is its standard output: attaching succeeds while standard output is open, and
// allocating opens the controlling terminal onto it when it is not. A test puts a subclass
// in place (ProcessWide<Console>) to script failures and to see which calls were made.
namespace korvel::os {

class Console {
public:
    virtual ~Console() = default;

    // Null when the process has no such stream.
    virtual HANDLE getStdHandle(DWORD which);
    virtual bool attachConsole(DWORD processId);
    virtual bool allocConsole();
    virtual bool freeConsole();
    // Points `stream` at the console device ("conout$" for output); returns the
    // reopened stream or null on failure.
    virtual FILE* reopenStream(const char* device, const char* mode, FILE* stream);
    // Lets go of a stream that reopenStream returned. The C runtime's standard
    // streams are only flushed: other code of the process keeps printing to them.
    virtual void closeStream(FILE* stream);

    static DWORD currentProcessId();

    // What the process does with a control event that a console it allocated sends (on
    // Windows: the window closed, Ctrl+C, Ctrl+Break); true when it is handled here. The
    // default handling ends the process, and for a host that allocated a console only to
    // show its log, such as an editor with unsaved work, that is no way to end: closing the
    // window frees the console and the process goes on, and the keys are ignored. Elsewhere
    // there is no such event: false.
    static bool handleControlEvent(DWORD event);

    // The console every caller uses: the process's own, or a test's replacement.
    static std::shared_ptr<Console> current() { return ProcessWide<Console>::current(); }

private:
    // This object allocated the console it would free.
    bool allocated = false;
};

}  // namespace korvel::os
