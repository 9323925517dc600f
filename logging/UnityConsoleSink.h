#pragma once

#include <atomic>

#include "logging/LogSink.h"

// Hands each line to the function the host registered, on whatever thread logs.
// Closed while no function is set.
class KORVEL_LOGGING_API UnityConsoleSink : public LogSink {
public:
    using LogFunction = void (*)(int level, const char* text);

    UnityConsoleSink();
    ~UnityConsoleSink() override;

    void open() override;
    void close() override;
    bool isOpen() const override;
    void log(korvel::logging::LogLevel level, const char* format, va_list args) override;
    void log(korvel::logging::LogLevel level, const char* text) override;
    void log(const char* text) override;

    void setLogFunction(LogFunction function);
    LogFunction getLogFunction() const;

private:
    // Set by the host's thread while worker threads call it.
    std::atomic<LogFunction> m_function{nullptr};
};
