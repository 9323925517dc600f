/*
 * Connects the host's C calls to the one shared Log. Enabling creates and stores a Log if there is
 * none, then sets it up; disabling closes it and empties the store. The functions take their own
 * shared reference first, so the Log outlives the call even if another thread empties the store
 * meanwhile.
 */
#include "logging/LoggingExports.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>

#include "logging/LogSink.h"
#include "logging/UnityConsoleSink.h"
#include "platform/os/DebugOutput.h"

using korvel::logging::LogLevel;

bool EnableLogging(const LogSettings* settings) {
    try {
        std::shared_ptr<korvel::logging::Log> log = korvel::logging::currentLogger();
        if (!log) {
            log = std::make_shared<korvel::logging::Log>();
            if (!korvel::logging::setLogger(log)) {
                return false;  // the library is being unloaded
            }
        }
        // An earlier set-up wins: the new settings are ignored, and even a null pointer gives true
        // here.
        if (log->isSetup()) {
            return true;
        }
        if (!settings) {
            // Nothing to set up from; treated like any other failure to enable.
            throw std::invalid_argument("No logging settings given.");
        }
        return log->setup(*settings);
    } catch (const std::exception& error) {
        // The text ends without a newline, so a line-buffered stdout would hold it back without
        // the flush.
        std::printf("Error enabling logging for Glimmer library: %s", error.what());
        std::fflush(stdout);
        korvel::os::DebugOutput::current()->write(L"Error enabling logging for Glimmer library.");
        return false;
    }
}

void DisableLogging() {
    if (std::shared_ptr<korvel::logging::Log> log = korvel::logging::currentLogger()) {
        log->close();
        korvel::logging::setLogger(nullptr);
    }
}

void SetLogFunction(void (*logFunction)(int level, const char* text)) {
    std::shared_ptr<korvel::logging::Log> log = korvel::logging::currentLogger();
    if (!log) {
        return;
    }
    std::shared_ptr<LogSink> sink = log->getLogSink();
    // The cast gives null for an empty sink or one of another kind, and the call then does
    // nothing.
    if (auto console = std::dynamic_pointer_cast<UnityConsoleSink>(sink)) {
        console->setLogFunction(logFunction);
    }
}

bool LoggingEnabled() {
    std::shared_ptr<korvel::logging::Log> log = korvel::logging::currentLogger();
    return log && log->isSetup();
}

void Log(int level, const char* message) {
    // Levels outside 0 to 5 fall back to Info: 7 and -1 both become 2, while 5 stays Fatal.
    LogLevel mapped = (level >= korvel::logging::Verbose && level <= korvel::logging::Fatal)
                          ? static_cast<LogLevel>(level)
                          : korvel::logging::Info;
    if (auto log = korvel::logging::loggerFor(mapped)) {
        // The host's text is an argument, never a format.
        log->log(mapped, "korvel Log", "%s", message ? message : "");
    }
}
