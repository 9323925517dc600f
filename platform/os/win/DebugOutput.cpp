/*
 * Hands each text to the debugger as it is, adding no line end; null is ignored.
 */
#include "platform/os/DebugOutput.h"

#include <windows.h>

namespace korvel::os {

void DebugOutput::write(const wchar_t* text) {
    if (text) {
        ::OutputDebugStringW(text);
    }
}

void DebugOutput::write(const char* text) {
    if (text) {
        ::OutputDebugStringA(text);
    }
}

}  // namespace korvel::os
