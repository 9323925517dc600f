/*
 * Keeps the output kind a sink was built with and turns a printf format plus arguments into a
 * string for subclasses.
 */
#include "logging/LogSink.h"

#include <cstdio>

LogSink::LogSink(korvel::logging::LogOutput output) : output(output) {}

LogSink::~LogSink() = default;

korvel::logging::LogOutput LogSink::getOutput() const {
    return output;
}

std::string LogSink::expand(const char* format, va_list args) {
    va_list measure;
    // vsnprintf uses up the list it reads, so both passes get their own copy.
    va_copy(measure, args);
    int length = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length < 0) {
        return {};
    }
    // The extra byte holds vsnprintf's terminator: "ab%d" with 7 measures 3, allocates 4 and is
    // cut back to 3.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    va_list write;
    va_copy(write, args);
    std::vsnprintf(text.data(), text.size(), format, write);
    va_end(write);
    text.resize(static_cast<size_t>(length));
    return text;
}
