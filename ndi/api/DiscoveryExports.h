#pragma once

// Source discovery exports of korvel_NDI. The host copies the source list under the
// finder's lock: BeginQuerySources, GetSourceCount, then per index
// GetSourcesStringLengths and GetSourceAtIndex, then EndQuerySources, all on one thread.
// Without a finder (before InitializeNDI, after ShutdownNDI) they report failure, false
// or no sources. A null pointer argument gives 1 and nothing is logged.

#include <cstdint>

#include "ndi/core/KorvelNDIApi.h"

extern "C" {

// timeout: polling interval in milliseconds. 3 when not initialised, 1 for a negative
// interval.
KORVEL_NDI_API int32_t StartFindingSources(int timeout);
// 3 when not initialised; otherwise waits up to one polling interval for the thread.
KORVEL_NDI_API int32_t StopFindingSources();
// True after the finding thread rebuilt the list, until EndQuerySources.
KORVEL_NDI_API bool HaveSourcesChanged();
// Returns 0 with the source list locked by the calling thread.
KORVEL_NDI_API int32_t BeginQuerySources();
// Clears the changed flag and unlocks the list.
KORVEL_NDI_API int32_t EndQuerySources();
// Writes the number of sources; returns 0.
KORVEL_NDI_API int32_t GetSourceCount(int* count);
// Byte lengths of the name and URL address of source `index`, each plus 2.
KORVEL_NDI_API int32_t GetSourcesStringLengths(int* nameLength, int* urlLength, int index);
// Copies name and URL address with their NULs into buffers at least as large as the
// lengths GetSourcesStringLengths reported for the same index within the same query.
KORVEL_NDI_API int32_t GetSourceAtIndex(char* name, char* urlAddress, int index);

}  // extern "C"
