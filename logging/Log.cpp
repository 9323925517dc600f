#include "logging/Log.h"

#include <atomic>
#include <mutex>
#include <string>

#include "logging/ConsoleSink.h"
#include "logging/DummyLogSink.h"
#include "logging/FileSink.h"
#include "logging/UnityConsoleSink.h"

std::shared_ptr<korvel::logging::Log> Logger;

namespace korvel::logging {

namespace {

// Worker threads read the settings of a Log that the host's thread may be
// reconfiguring; relaxed atomic access keeps each field whole and costs a plain load.
template <typename T>
T loadField(const T& field) {
    T value;
    __atomic_load(&field, &value, __ATOMIC_RELAXED);
    return value;
}

template <typename T>
void storeField(T& field, T value) {
    __atomic_store(&field, &value, __ATOMIC_RELAXED);
}

// The lowest level the current Logger admits, or NoLevel while Logger is empty. A call
// it filters out returns without the atomic load of Logger, which takes a lock inside
// the standard library. Rewritten from Logger itself, under the mutex, after every
// change of Logger or of a Log's level, so the last writer always leaves it true.
constexpr int32_t NoLevel = Fatal + 1;
std::atomic<int32_t> loggerLevel{NoLevel};
std::mutex loggerLevelMutex;

// Set, under the mutex, just before Logger is destroyed with the library's other objects.
// From then on Logger is never read or written again: code that runs later at unload or
// at process exit (another plug-in's destructors, threads still logging) finds it empty.
std::atomic<bool> loggerGone{false};

struct LoggerRelease {
    ~LoggerRelease() {
        std::shared_ptr<Log> last;
        {
            std::lock_guard<std::mutex> guard(loggerLevelMutex);
            loggerGone = true;
            loggerLevel.store(NoLevel, std::memory_order_relaxed);
            last = std::atomic_exchange(&Logger, std::shared_ptr<Log>());
        }
        // Released outside the mutex: closing the sink may take a while.
        last.reset();
    }
};
// Defined after Logger, so it is destroyed before it.
LoggerRelease loggerRelease;

void refreshLoggerLevel() {
    std::lock_guard<std::mutex> guard(loggerLevelMutex);
    if (loggerGone) {
        return;
    }
    const std::shared_ptr<Log> log = std::atomic_load(&Logger);
    loggerLevel.store(log ? static_cast<int32_t>(log->getLevel()) : NoLevel,
                      std::memory_order_relaxed);
}

// A kept sink must write where the new settings say: a file sink made for another
// path (one that could not be opened, say) is replaced, not reopened on its old path.
bool servesOutput(const std::shared_ptr<LogSink>& sink, const LogSettings& settings) {
    if (!sink || sink->getOutput() != settings.output) {
        return false;
    }
    if (settings.output != File) {
        return true;
    }
    auto fileSink = std::dynamic_pointer_cast<FileSink>(sink);
    return fileSink && settings.fileName && fileSink->getLogFileName() == settings.fileName;
}

std::shared_ptr<LogSink> createSink(const LogSettings& settings) {
    switch (settings.output) {
        case File:
            if (settings.fileName) {
                return std::make_shared<FileSink>(std::string(settings.fileName));
            }
            break;
        case Console:
            return std::make_shared<ConsoleSink>();
        case UnityConsole:
            return std::make_shared<UnityConsoleSink>();
        default:
            break;
    }
    return std::make_shared<DummyLogSink>();
}

}  // namespace

const char* getLevelPrefix(LogLevel level) {
    switch (level) {
        case Verbose:
            return "[VERBOSE] ";
        case Debug:
            return "[DEBUG] ";
        case Info:
            return "[INFO]  ";
        case Warning:
            return "[WARN]  ";
        case Error:
            return "[ERROR] ";
        case Fatal:
            return "[FATAL] ";
    }
    return "[?]";
}

Log::Log() : logSettings(), logSink() {}

Log::Log(const Log& other) : logSettings(other.settings()), logSink(other.getLogSink()) {}

Log& Log::operator=(const Log& other) {
    if (this != &other) {
        LogSettings copied = other.settings();
        storeSettings(copied);
        setLogSink(other.getLogSink());
    }
    return *this;
}

Log::~Log() {
    close();
    std::atomic_store(&logSink, std::shared_ptr<LogSink>());
}

bool Log::setup(const LogSettings& settings) {
    std::shared_ptr<LogSink> sink = getLogSink();
    if (settings.level == getLevel() && settings.output == getOutput() && sink && sink->isOpen()) {
        return true;
    }
    if (!servesOutput(sink, settings)) {
        sink = createSink(settings);
        setLogSink(sink);
    }
    sink->open();
    storeSettings(settings);
    return true;
}

bool Log::isSetup() const {
    if (getOutput() == None) {
        return false;
    }
    std::shared_ptr<LogSink> sink = getLogSink();
    return sink && sink->isOpen();
}

void Log::close() {
    if (std::shared_ptr<LogSink> sink = getLogSink()) {
        sink->close();
        // A console sink stays with its console, so a later console set-up finds it again.
        if (sink->getOutput() != Console) {
            setLogSink(nullptr);
        }
    }
    setOutput(None);
}

void Log::log(LogLevel level, const char* tag, const char* format, ...) {
    if (level < getLevel()) {
        return;
    }
    va_list args;
    va_start(args, format);
    logv(level, tag, format, args);
    va_end(args);
}

void Log::logv(LogLevel level, const char* tag, const char* format, va_list args) {
    if (level < getLevel()) {
        return;
    }
    std::shared_ptr<LogSink> sink = getLogSink();
    if (!sink) {
        return;
    }
    std::string pattern;
    if (loadField(logSettings.showTag)) {
        pattern += tag ? tag : "";
        pattern += ": ";
    }
    if (loadField(logSettings.showLevel)) {
        pattern += getLevelPrefix(level);
    }
    pattern += format ? format : "";
    pattern += '\n';
    sink->log(level, pattern.c_str(), args);
}

void Log::log(LogLevel level, const char* message) {
    if (level < getLevel()) {
        return;
    }
    std::shared_ptr<LogSink> sink = getLogSink();
    if (!sink) {
        return;
    }
    std::string line = getLevelPrefix(level);
    line += ' ';
    line += message ? message : "";
    line += '\n';
    sink->log(level, line.c_str());
}

void Log::logVerbose(const char* message) {
    log(Verbose, message);
}
void Log::logDebug(const char* message) {
    log(Debug, message);
}
void Log::logInfo(const char* message) {
    log(Info, message);
}
void Log::logWarning(const char* message) {
    log(Warning, message);
}
void Log::logError(const char* message) {
    log(Error, message);
}
void Log::logFatal(const char* message) {
    log(Fatal, message);
}

std::shared_ptr<LogSink> Log::getLogSink() const {
    return std::atomic_load(&logSink);
}

void Log::setLogSink(std::shared_ptr<LogSink> sink) {
    std::atomic_store(&logSink, std::move(sink));
}

LogLevel Log::getLevel() const {
    return loadField(logSettings.level);
}

void Log::setLevel(LogLevel level) {
    storeField(logSettings.level, level);
    refreshLoggerLevel();
}

LogOutput Log::getOutput() const {
    return loadField(logSettings.output);
}

void Log::setOutput(LogOutput output) {
    storeField(logSettings.output, output);
}

LogSettings Log::settings() const {
    LogSettings copied;
    copied.showTag = loadField(logSettings.showTag);
    copied.showLevel = loadField(logSettings.showLevel);
    copied.level = loadField(logSettings.level);
    copied.output = loadField(logSettings.output);
    copied.fileName = loadField(logSettings.fileName);
    return copied;
}

void Log::storeSettings(const LogSettings& settings) {
    storeField(logSettings.showTag, settings.showTag);
    storeField(logSettings.showLevel, settings.showLevel);
    storeField(logSettings.level, settings.level);
    storeField(logSettings.output, settings.output);
    storeField(logSettings.fileName, settings.fileName);
    refreshLoggerLevel();
}

bool setLogger(std::shared_ptr<Log> log) {
    std::shared_ptr<Log> previous;
    {
        std::lock_guard<std::mutex> guard(loggerLevelMutex);
        if (loggerGone) {
            return false;  // `log` is released with the argument
        }
        loggerLevel.store(log ? static_cast<int32_t>(log->getLevel()) : NoLevel,
                          std::memory_order_relaxed);
        previous = std::atomic_exchange(&Logger, std::move(log));
    }
    // Released outside the mutex: the last share of a Log closes its sink.
    previous.reset();
    return true;
}

std::shared_ptr<Log> loggerFor(LogLevel level) {
    if (static_cast<int32_t>(level) < loggerLevel.load(std::memory_order_relaxed)) {
        return {};
    }
    if (loggerGone.load(std::memory_order_relaxed)) {
        return {};
    }
    std::shared_ptr<Log> log = std::atomic_load(&Logger);
    if (log && level >= log->getLevel()) {
        return log;
    }
    return {};
}

std::shared_ptr<Log> currentLogger() {
    if (loggerGone) {
        return {};
    }
    return std::atomic_load(&Logger);
}

}  // namespace korvel::logging
