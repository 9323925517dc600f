#pragma once

#include "logging/Log.h"
#include "logging/LoggingApi.h"

// The host's switches for this deliverable's logging. Each deliverable exports
// its own set, acting on its own Logger; all are called on the host's thread.
extern "C" {

// True when logging is set up (or already was); false, with the reason on
// standard output, when the chosen output cannot be opened.
KORVEL_LOGGING_API bool EnableLogging(const LogSettings* settings);
KORVEL_LOGGING_API void DisableLogging();
// Only acts while the output is the engine console; null closes that output again.
KORVEL_LOGGING_API void SetLogFunction(void (*logFunction)(int level, const char* text));
KORVEL_LOGGING_API bool LoggingEnabled();
// Writes the host's own text, verbatim, with the tag "korvel Log".
KORVEL_LOGGING_API void Log(int level, const char* message);
}
