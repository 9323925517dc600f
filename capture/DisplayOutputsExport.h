#pragma once

#include <cstdint>

#include "capture/KorvelCaptureApi.h"
#include "platform/os/WindowsTypes.h"

// One display a host may capture: the handle to pass to EnableCapture and the
// display's name (NUL-terminated, cut to fit).
struct DisplayOutputInfo {
    HMONITOR monitor;
    char name[64];
};

extern "C" {

// Lists the outputs that EnableCapture can capture, in the order in which a null
// monitor handle takes the first. Writes up to `capacity` entries to `outputs` (which
// may be null when `capacity` is 0) and the number available to `count`.
// Any thread. Catches standard exceptions and logs "Failed to list display outputs: <text>".
// Success; Failure (ExportStatus, as int32_t) when `count` is null, the arguments disagree,
// no display is reachable or an exception was caught.
KORVEL_CAPTURE_API int32_t GetDisplayOutputs(DisplayOutputInfo* outputs, int32_t capacity,
                                             int32_t* count);
}
