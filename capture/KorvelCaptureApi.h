/*
 * Chooses per platform and build how a declared symbol crosses the library's boundary.
 */
#pragma once

// Export macro of korvel_Capture.
#if defined(_WIN32)
#if defined(KORVEL_CAPTURE_BUILD)
#define KORVEL_CAPTURE_API __declspec(dllexport)
#else
#define KORVEL_CAPTURE_API __declspec(dllimport)
#endif
#else
#define KORVEL_CAPTURE_API __attribute__((visibility("default")))
#endif
