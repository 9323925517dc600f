#pragma once

#include <mutex>
#include <string>

#include "logging/LogSink.h"
#include "platform/os/TextFile.h"

// Writes a log file, truncated when opened. Every line it gets with a level
// carries that level's prefix in front and a line end behind, on top of what
// the Log built. Each entry is written whole or not at all: while the file cannot
// be written (a full disk) entries are dropped, the first failure is reported
// once on the debugger output, and writing resumes as soon as it works again.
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
    // Callers hold fileLock.
    void writeEntry(const std::string& entry);

    std::string logFileName;
    korvel::os::TextFile file;
    // A write failed and was reported; cleared by the next write that works.
    bool failing = false;
    // Threads log concurrently and a stream must not be written by two at
    // once; this also keeps each entry's pieces together.
    mutable std::mutex fileLock;
};
