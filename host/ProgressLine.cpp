/*
 * Callers ask due before they print, which limits the update rate; both the rate and the line
 * endings depend on whether standard error is a terminal.
 */
#include "host/ProgressLine.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace host {

ProgressLine::ProgressLine() : tty(isatty(STDERR_FILENO)), next(std::chrono::steady_clock::now()) {}

bool ProgressLine::due() {
    auto now = std::chrono::steady_clock::now();
    if (now < next) {
        return false;
    }
    next = now + std::chrono::milliseconds(tty ? 250 : 1000);
    return true;
}

void ProgressLine::print(const char* format, ...) {
    // Erasing to the end of the line keeps a shorter text from leaving the tail of a longer one.
    std::fputs(tty ? "\r\033[K" : "", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    if (!tty) {
        std::fputc('\n', stderr);
    }
}

void ProgressLine::finish() {
    if (tty) {
        std::fputc('\n', stderr);
    }
}

}  // namespace host
