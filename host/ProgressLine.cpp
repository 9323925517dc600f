#include "host/ProgressLine.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

namespace host {

ProgressLine::ProgressLine()
    : m_tty(isatty(STDERR_FILENO)), m_next(std::chrono::steady_clock::now()) {}

bool ProgressLine::due() {
    auto now = std::chrono::steady_clock::now();
    if (now < m_next) {
        return false;
    }
    m_next = now + std::chrono::milliseconds(m_tty ? 250 : 1000);
    return true;
}

void ProgressLine::print(const char* format, ...) {
    std::fputs(m_tty ? "\r\033[K" : "", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    if (!m_tty) {
        std::fputc('\n', stderr);
    }
}

void ProgressLine::finish() {
    if (m_tty) {
        std::fputc('\n', stderr);
    }
}

}  // namespace host
