/*
 * Writes log text to stdout and manages the console behind it. open() uses the console already
 * there or allocates one, and records which, so that closeConsole(), run by the destructor, gives
 * back only what this sink took. The log calls don't consult that state.
 */
#include "logging/ConsoleSink.h"

#include <stdexcept>

#include "platform/os/Console.h"

using korvel::logging::LogLevel;
using korvel::os::Console;

ConsoleSink::ConsoleSink()
    : colors{{korvel::logging::Verbose, 7}, {korvel::logging::Debug, 15},
             {korvel::logging::Info, 1},    {korvel::logging::Warning, 6},
             {korvel::logging::Error, 4},   {korvel::logging::Fatal, 4}} {}

ConsoleSink::~ConsoleSink() {
    closeConsole();
}

void ConsoleSink::open() {
    if (opened) {
        return;
    }
    std::shared_ptr<Console> console = Console::current();
    consoleHandle = console->getStdHandle(STD_OUTPUT_HANDLE);
    // An existing console is used as it stands: allocated and stream stay unset, so closeConsole()
    // will neither free it nor close a stream.
    if (consoleHandle && consoleHandle != INVALID_HANDLE_VALUE &&
        console->attachConsole(Console::currentProcessId())) {
        opened = true;
        return;
    }
    if (console->allocConsole()) {
        // Looked up again because the handle read before the allocation does not belong to the new
        // console.
        consoleHandle = console->getStdHandle(STD_OUTPUT_HANDLE);
        allocated = true;
        stream = console->reopenStream("conout$", "w", stdout);
        if (!stream) {
            throw std::runtime_error("Redirecting output to console failed.");
        }
    }
    if (!consoleHandle) {
        throw std::runtime_error("Allocating logging console failed.");
    }
    opened = true;
}

// isOpen() stays true after this, which lets Log::setup find the sink still usable.
void ConsoleSink::close() {}

bool ConsoleSink::isOpen() const {
    return opened;
}

void ConsoleSink::log(LogLevel level, const char* format, va_list args) {
    changeTextColor(level);
    // The text is written as given: Log has already added the prefix and the line end. The call
    // consumes args, so the caller cannot use them again.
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
    colors[level] = color;
}

void ConsoleSink::changeTextColor(LogLevel) {}

HANDLE ConsoleSink::getConsoleHandle() const {
    return consoleHandle;
}

// Changes only what getConsoleHandle() returns; output still goes to stdout, and the open state is
// unaffected.
void ConsoleSink::setConsoleHandle(HANDLE handle) {
    consoleHandle = handle;
}

int ConsoleSink::getTextColor(LogLevel level) const {
    // find() rather than operator[], which would insert a missing level and cannot be used on a
    // const map.
    auto found = colors.find(level);
    return found == colors.end() ? -1 : found->second;
}

void ConsoleSink::closeConsole() {
    if (!opened) {
        return;
    }
    std::shared_ptr<Console> console = Console::current();
    // The stream is closed while the console it writes to still exists.
    if (stream) {
        console->closeStream(stream);
        stream = nullptr;
    }
    if (allocated) {
        console->freeConsole();
        allocated = false;
    }
    consoleHandle = nullptr;
    opened = false;
}
