#pragma once

// Export macro of korvel_NDI: marks the C exports and the exported classes.
#if defined(_WIN32)
#if defined(KORVEL_NDI_BUILD)
#define KORVEL_NDI_API __declspec(dllexport)
#else
#define KORVEL_NDI_API __declspec(dllimport)
#endif
#else
#define KORVEL_NDI_API __attribute__((visibility("default")))
#endif
