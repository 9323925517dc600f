#include "logging/ConsoleSink.h"

#include <stdexcept>

#include "platform/os/Console.h"

using korvel::logging::LogLevel;
using korvel::os::Console;

ConsoleSink::ConsoleSink()
    : m_colors{{korvel::logging::Verbose, 7}, {korvel::logging::Debug, 15},
               {korvel::logging::Info, 1},    {korvel::logging::Warning, 6},
               {korvel::logging::Error, 4},   {korvel::logging::Fatal, 4}} {}

ConsoleSink::~ConsoleSink() {
    closeConsole();
}

void ConsoleSink::open() {
    if (m_open) {
        return;
    }
    std::shared_ptr<Console> console = Console::current();
    m_handle = console->getStdHandle(korvel::os::STD_OUTPUT_HANDLE);
    if (m_handle && m_handle != INVALID_HANDLE_VALUE &&
        console->attachConsole(Console::currentProcessId())) {
        m_open = true;
        return;
    }
    if (console->allocConsole()) {
        m_handle = console->getStdHandle(korvel::os::STD_OUTPUT_HANDLE);
        m_allocated = true;
        m_stream = console->reopenStream("conout$", "w", stdout);
        if (!m_stream) {
            throw std::runtime_error("Redirecting output to console failed.");
        }
    }
    if (!m_handle) {
        throw std::runtime_error("Allocating logging console failed.");
    }
    m_open = true;
}

void ConsoleSink::close() {}

bool ConsoleSink::isOpen() const {
    return m_open;
}

void ConsoleSink::log(LogLevel level, const char* format, va_list args) {
    changeTextColor(level);
    std::vfprintf(stdout, format, args);
    std::fflush(stdout);
}

void ConsoleSink::log(LogLevel level, const char* text) {
    changeTextColor(level);
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void ConsoleSink::log(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

void ConsoleSink::setTextColor(LogLevel level, int color) {
    m_colors[level] = color;
}

void ConsoleSink::changeTextColor(LogLevel) {}

HANDLE ConsoleSink::getConsoleHandle() const {
    return m_handle;
}

void ConsoleSink::setConsoleHandle(HANDLE handle) {
    m_handle = handle;
}

int ConsoleSink::getTextColor(LogLevel level) const {
    auto found = m_colors.find(level);
    return found == m_colors.end() ? -1 : found->second;
}

void ConsoleSink::closeConsole() {
    if (!m_open) {
        return;
    }
    std::shared_ptr<Console> console = Console::current();
    if (m_stream) {
        console->closeStream(m_stream);
        m_stream = nullptr;
    }
    if (m_allocated) {
        console->freeConsole();
        m_allocated = false;
    }
    m_handle = nullptr;
    m_open = false;
}
