#pragma once

#include "ndi/core/KorvelNDIApi.h"

extern "C" {

// Kept for hosts that call it; stopwatches need no switching on. Returns 0.
KORVEL_NDI_API int EnableStopwatch();
}
