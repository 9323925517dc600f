#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "logging/LoggingApi.h"

namespace korvel::logging {

enum LogLevel : int32_t { Verbose = 0, Debug = 1, Info = 2, Warning = 3, Error = 4, Fatal = 5 };

enum LogOutput : int32_t { None = 0, Console = 1, UnityConsole = 2, File = 3 };

}  // namespace korvel::logging

// Passed by the host by pointer, so it keeps the natural C layout.
struct LogSettings {
    bool showTag = true;
    bool showLevel = true;
    korvel::logging::LogLevel level = korvel::logging::Debug;
    korvel::logging::LogOutput output = korvel::logging::None;
    const char* fileName = "korvel_Log.log";
};
static_assert(sizeof(LogSettings) == 24, "LogSettings crosses the C interface");
static_assert(offsetof(LogSettings, showTag) == 0 && offsetof(LogSettings, showLevel) == 1 &&
                  offsetof(LogSettings, level) == 4 && offsetof(LogSettings, output) == 8 &&
                  offsetof(LogSettings, fileName) == 16,
              "LogSettings crosses the C interface");

class LogSink;

namespace korvel::logging {

KORVEL_LOGGING_API const char* getLevelPrefix(LogLevel level);

class KORVEL_LOGGING_API Log {
public:
    Log();
    Log(const Log& other);
    Log& operator=(const Log& other);
    ~Log();

    // Creates and opens the sink the settings ask for (keeping the current one
    // when it serves that output) and takes the settings over. With the same level
    // and output and an open sink nothing changes. A sink that cannot open throws;
    // it stays in place unopened and the settings are not taken over.
    bool setup(const LogSettings& settings);
    bool isSetup() const;
    // Closes the sink; a console sink is kept, with its console, for a later
    // console set-up. The output becomes None.
    void close();

    void log(LogLevel level, const char* tag, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // The same with an argument list. Not an overload of log: where va_list is a plain
    // char pointer (Windows), a call with one string argument would bind to it.
    void logv(LogLevel level, const char* tag, const char* format, va_list args);
    // A finished message: always with the level prefix, never with a tag, not expanded.
    void log(LogLevel level, const char* message);

    void logVerbose(const char* message);
    void logDebug(const char* message);
    void logInfo(const char* message);
    void logWarning(const char* message);
    void logError(const char* message);
    void logFatal(const char* message);

    std::shared_ptr<LogSink> getLogSink() const;
    // Neither opens the sink nor changes the settings.
    void setLogSink(std::shared_ptr<LogSink> sink);
    LogLevel getLevel() const;
    void setLevel(LogLevel level);
    LogOutput getOutput() const;
    // Only the setting: the sink stays as it is.
    void setOutput(LogOutput output);

private:
    // Field by field, so a worker thread reading the settings never sees a torn value.
    LogSettings settings() const;
    void storeSettings(const LogSettings& settings);

    LogSettings logSettings;
    // Read and replaced with the atomic shared-pointer operations: a line in
    // progress keeps the sink it started with alive.
    std::shared_ptr<LogSink> logSink;
};

}  // namespace korvel::logging

// The deliverable's one Log; empty until the host enables logging.
extern KORVEL_LOGGING_API std::shared_ptr<korvel::logging::Log> Logger;

namespace korvel::logging {

// Replaces Logger. Every store goes through here: it keeps the level filter of
// loggerFor true. False, storing nothing, once the library's objects are gone.
bool setLogger(std::shared_ptr<Log> log);

// A shared copy of Logger; empty while logging is off and once the library's objects
// are gone at unload.
std::shared_ptr<Log> currentLogger();

// A shared copy of Logger when it is set and admits `level`, else empty.
// Worker threads log through this so a Log being released under them stays alive.
std::shared_ptr<Log> loggerFor(LogLevel level);

}  // namespace korvel::logging

// The logging idiom of every component: the arguments are evaluated only when
// Logger admits the level.
#define KORVEL_LOG(level, tag, ...)                                  \
    do {                                                             \
        if (auto korvelLog_ = ::korvel::logging::loggerFor(level)) { \
            korvelLog_->log((level), (tag), __VA_ARGS__);            \
        }                                                            \
    } while (0)
