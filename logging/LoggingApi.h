#pragma once

// Export macro of the logging library. Each plug-in compiles its own copy and exports it:
// the plug-in's build defines KORVEL_LOGGING_BUILD for the logging objects and for the
// plug-in's own code that logs (they end up in the same library).
#if defined(_WIN32)
#if defined(KORVEL_LOGGING_BUILD)
#define KORVEL_LOGGING_API __declspec(dllexport)
#else
#define KORVEL_LOGGING_API __declspec(dllimport)
#endif
#else
#define KORVEL_LOGGING_API __attribute__((visibility("default")))
#endif
