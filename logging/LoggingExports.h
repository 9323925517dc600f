#pragma once

#include "logging/Log.h"
#include "logging/LoggingApi.h"

// The host's switches for this deliverable's logging. Each deliverable exports its own
// set, acting on its own Logger. They return no status codes; only EnableLogging catches
// exceptions (it reports them and returns false).
extern "C" {

// True when logging is set up (or already was); false, with the reason on standard
// output and the debugger's, when the chosen output cannot be opened.
// The host's thread (any one thread of the host at a time).
KORVEL_LOGGING_API bool EnableLogging(const LogSettings* settings);

// Closes the output and empties Logger. No call of the host's log function starts after it
// has returned. Calls in progress on other threads are waited for up to one second (the
// host's function may be waiting for this very thread); one still running then is reported
// on the debugger output (standard error on Linux) and left to return by itself.
// The host's thread.
KORVEL_LOGGING_API void DisableLogging();

// Only acts while the output is the engine console; null closes that output again. The
// function it replaces is treated as DisableLogging treats it: no call of it starts after the
// return, calls in progress are waited for up to one second.
// The host's thread.
KORVEL_LOGGING_API void SetLogFunction(void (*logFunction)(int level, const char* text));

// Any thread.
KORVEL_LOGGING_API bool LoggingEnabled();

// Writes the host's own text, verbatim, with the tag "korvel Log".
// Any thread.
KORVEL_LOGGING_API void Log(int level, const char* message);
}
