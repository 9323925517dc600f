/*
 * Writes each text as a line of its own to standard error and flushes it at once; null is ignored.
 */
#include "platform/os/DebugOutput.h"

#include <cstdio>

namespace korvel::os {

void DebugOutput::write(const wchar_t* text) {
    if (!text) {
        return;
    }
    std::fprintf(stderr, "%ls\n", text);
    std::fflush(stderr);
}

void DebugOutput::write(const char* text) {
    if (!text) {
        return;
    }
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
}

}  // namespace korvel::os
