#pragma once

// Lifecycle exports of korvel_NDI: library information, runtime start-up and shutdown.
//
// Each export says which thread may call it ("the host's thread": any one thread of the
// host at a time), whether the call guard runs its body (a standard exception is logged at
// error level and gives Failure), and its status codes (ExportStatus, returned as int32_t).

#include <cstdint>
#include <string>

#include "ndi/core/KorvelNDIApi.h"

extern "C" {

// "korvel NDI - 1.1.0 \n", the rights line, "Using NDI version:\n" and the runtime's
// version text.
// Any thread. Not guarded.
KORVEL_NDI_API std::string GetLibraryInfo();

// Binds and initialises the runtime (once) and creates the finder.
// The host's thread, while no other export of korvel_NDI runs (the render thread's
// texture-update callback may). Guarded.
// Success; Failure when no runtime was found, it refused the processor or failed to
// initialise (logged, and for a failing runtime a message box).
KORVEL_NDI_API int32_t InitializeNDI();

// Ends discovery, destroys all receivers and senders and shuts the runtime down.
// The host's thread, while no other export of korvel_NDI runs (the render thread's
// texture-update callback may). Guarded.
// Success, also without a preceding InitializeNDI.
KORVEL_NDI_API int32_t ShutdownNDI();

}  // extern "C"
