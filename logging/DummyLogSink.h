#pragma once

#include "logging/LogSink.h"

// The sink of output None: always open, discards every line.
class KORVEL_LOGGING_API DummyLogSink : public LogSink {
public:
    DummyLogSink();
    ~DummyLogSink() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    void log(korvel::logging::LogLevel level, const char* format, va_list args) override;
    void log(korvel::logging::LogLevel level, const char* text) override;
    void log(const char* text) override;
};
