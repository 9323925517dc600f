/*
 * Appends entries to a log file under one mutex and survives write failures. The formatted log()
 * expands its text first and hands it to the plain overload, and both plain overloads end in
 * writeEntry(), which tracks whether the file is failing.
 */
#include "logging/FileSink.h"

#include <stdexcept>

#include "platform/os/DebugOutput.h"

using korvel::logging::LogLevel;

FileSink::FileSink(const std::string& fileName)
    : LogSink(korvel::logging::File), logFileName(fileName) {}

FileSink::~FileSink() {
    close();
}

void FileSink::open() {
    open(std::string());
}

void FileSink::open(const std::string& fileName) {
    std::lock_guard<std::mutex> guard(fileLock);
    // Returns before the name is replaced, so getLogFileName() keeps naming the file that is
    // really open.
    if (file.isOpen()) {
        return;
    }
    if (!fileName.empty()) {
        logFileName = fileName;
    }
    if (logFileName.empty()) {
        throw std::runtime_error("No file name set for FileSink.");
    }
    // A failure in the newly opened file is reported afresh, even if the previous one ended
    // failing.
    failing = false;
    if (!file.open(logFileName)) {
        throw std::runtime_error("Couldn't open log file for writing.");
    }
}

void FileSink::close() {
    std::lock_guard<std::mutex> guard(fileLock);
    file.close();
}

bool FileSink::isOpen() const {
    std::lock_guard<std::mutex> guard(fileLock);
    return file.isOpen();
}

void FileSink::log(LogLevel level, const char* format, va_list args) {
    // Saves the formatting when closed. The lock is released again here, because the overload
    // called below takes the same non-recursive mutex; it also repeats the check, as another
    // thread may close the file in between.
    if (!isOpen()) {
        return;
    }
    // A line that cannot be built or written is dropped: logging never fails its caller.
    try {
        std::string text = expand(format, args);
        log(level, text.c_str());
    } catch (...) {
    }
}

void FileSink::log(LogLevel level, const char* text) {
    std::lock_guard<std::mutex> guard(fileLock);
    if (!file.isOpen()) {
        return;
    }
    std::string entry = korvel::logging::getLevelPrefix(level);
    entry += text;
    entry += '\n';
    writeEntry(entry);
}

void FileSink::log(const char* text) {
    std::lock_guard<std::mutex> guard(fileLock);
    if (!file.isOpen()) {
        return;
    }
    std::string entry = text;
    entry += '\n';
    writeEntry(entry);
}

void FileSink::writeEntry(const std::string& entry) {
    int error = 0;
    if (file.write(entry, error)) {
        failing = false;
        return;
    }
    // One report per outage: fail, fail, success, fail gives two reports, since the success clears
    // the flag.
    if (failing) {
        return;
    }
    failing = true;
    // The file cannot take the report, so it goes where a developer looks next.
    const std::string report = "Couldn't write log file '" + logFileName +
                               "': " + korvel::os::TextFile::describe(error) +
                               ". Lines are dropped until it can be written again.";
    korvel::os::DebugOutput::current()->write(report.c_str());
}

// Returns a copy made under the lock, because open() may replace the name on another thread.
std::string FileSink::getLogFileName() const {
    std::lock_guard<std::mutex> guard(fileLock);
    return logFileName;
}
