#pragma once

// Lifecycle exports of korvel_NDI: library information, runtime start-up and shutdown.

#include <cstdint>
#include <string>

#include "ndi/core/KorvelNDIApi.h"

extern "C" {

// "korvel NDI - 1.1.0 \n", the rights line, "Using NDI version:\n" and the runtime's
// version text.
KORVEL_NDI_API std::string GetLibraryInfo();
// 0, or 1 when the runtime refused the processor or failed to initialise.
KORVEL_NDI_API int32_t InitializeNDI();
// Ends discovery, destroys all receivers and senders and shuts the runtime down; 0.
KORVEL_NDI_API int32_t ShutdownNDI();

}  // extern "C"
