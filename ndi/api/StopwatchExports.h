#pragma once

#include "ndi/core/KorvelNDIApi.h"

extern "C" {

// Kept for hosts that call it; stopwatches need no switching on.
// Any thread. Not guarded. Always 0 (no status).
KORVEL_NDI_API int EnableStopwatch();
}
