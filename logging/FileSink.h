#pragma once

#include <fstream>
#include <mutex>
#include <string>

#include "logging/LogSink.h"

// Writes a log file, truncated when opened. Every line it gets with a level
// carries that level's prefix in front and a line end behind, on top of what
// the Log built.
class KORVEL_LOGGING_API FileSink : public LogSink {
public:
    explicit FileSink(const std::string& fileName = std::string());
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    // Opens the stored name.
    void open() override;
    void close() override;
    bool isOpen() const override;
    void log(korvel::logging::LogLevel level, const char* format, va_list args) override;
    void log(korvel::logging::LogLevel level, const char* text) override;
    void log(const char* text) override;

    // A non-empty name replaces the stored one before opening.
    virtual void open(const std::string& fileName);

    std::string getLogFileName() const;

private:
    std::string m_fileName;
    std::ofstream m_stream;
    // Threads log concurrently and a stream must not be written by two at
    // once; this also keeps each entry's pieces together.
    mutable std::mutex m_lock;
};
