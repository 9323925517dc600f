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

// The same text for hosts that cannot take a std::string: up to capacity - 1 bytes of it and
// a NUL into `buffer`, its whole length in bytes into `*length` (call with null and 0 to
// learn it; the text was cut when *length is not below capacity).
// Any thread. Guarded.
// Success; Failure for a null `length`, a negative capacity or a null buffer with capacity
// above 0 (nothing written).
KORVEL_NDI_API int32_t GetLibraryInfoText(char* buffer, int32_t capacity, int32_t* length);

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
