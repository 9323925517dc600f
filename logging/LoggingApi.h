#pragma once

// The logging library is compiled into each deliverable and exported by it,
// so its classes and exports take the export macro of the library they are in.
#if defined(KORVEL_LOGGING_IN_CAPTURE)
#include "capture/KorvelCaptureApi.h"
#define KORVEL_LOGGING_API KORVEL_CAPTURE_API
#else
#include "ndi/core/KorvelNDIApi.h"
#define KORVEL_LOGGING_API KORVEL_NDI_API
#endif
