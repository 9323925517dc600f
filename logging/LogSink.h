#pragma once

#include <cstdarg>
#include <string>

#include "logging/Log.h"
#include "logging/LoggingApi.h"

// Where a Log hands its lines. One subclass per LogOutput; the virtual
// operations keep this order, since the host-facing class interface relies on it.
class KORVEL_LOGGING_API LogSink {
public:
    explicit LogSink(korvel::logging::LogOutput output);
    virtual ~LogSink();

    virtual void open() = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // Expands the printf conversions of `format` with `args` and writes the result.
    virtual void log(korvel::logging::LogLevel level, const char* format, va_list args) = 0;
    virtual void log(korvel::logging::LogLevel level, const char* text) = 0;
    virtual void log(const char* text) = 0;

    korvel::logging::LogOutput getOutput() const;

protected:
    // The whole expansion, however long; measured first, then written once.
    static std::string expand(const char* format, va_list args);

private:
    korvel::logging::LogOutput output;
};
