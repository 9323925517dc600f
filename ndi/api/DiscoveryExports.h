#pragma once

// Source discovery exports of korvel_NDI. The host copies the source list under the
// finder's lock: BeginQuerySources, GetSourceCount, then per index
// GetSourcesStringLengths and GetSourceAtIndex, then EndQuerySources, all on one thread.
// Without a finder (before InitializeNDI, after ShutdownNDI) they report Failure, false
// or no sources. A null pointer argument gives Failure and nothing is logged.
//
// Each export says which thread may call it ("the host's thread": any one thread of the
// host at a time), whether the call guard runs its body (a standard exception is logged at
// error level and gives Failure), and its status codes (ExportStatus, returned as int32_t).

#include <cstdint>

#include "ndi/core/KorvelNDIApi.h"

extern "C" {

// Starts the finding thread, polling every `timeout` milliseconds; a running thread takes
// the new interval from its next cycle.
// The host's thread. Guarded.
// Success; NotInitialized before InitializeNDI (error line); Failure for a negative
// interval (error line).
KORVEL_NDI_API int32_t StartFindingSources(int timeout);

// Stops the finding thread, waiting up to one polling interval for it.
// The host's thread, outside a query. Guarded.
// Success, also when no thread runs; NotInitialized before InitializeNDI (info line);
// Failure when the calling thread holds the query (nothing is stopped).
KORVEL_NDI_API int32_t StopFindingSources();

// True after the finding thread rebuilt the list, until EndQuerySources.
// Any thread. Not guarded.
KORVEL_NDI_API bool HaveSourcesChanged();

// Opens the query: the list stays as it is until EndQuerySources on this thread.
// The host's thread. Guarded.
// Success with the query held; Failure without a finder, or when this thread holds the
// query already.
KORVEL_NDI_API int32_t BeginQuerySources();

// Clears the changed flag and ends the query.
// The thread that began the query. Guarded.
// Success; Failure without a finder, or when the calling thread holds no query (the flag
// stays).
KORVEL_NDI_API int32_t EndQuerySources();

// Writes the number of sources.
// Any thread; consistent with the per-index reads only inside a query. Not guarded.
// Success; Failure when `count` is null or the library is gone (unload).
KORVEL_NDI_API int32_t GetSourceCount(int* count);

// Byte lengths of the name and URL address of source `index`, each plus 2.
// The query's thread. Guarded.
// Success; Failure for a null pointer or an index out of range (nothing written).
KORVEL_NDI_API int32_t GetSourcesStringLengths(int* nameLength, int* urlLength, int index);

// Copies name and URL address with their NULs into buffers at least as large as the
// lengths GetSourcesStringLengths reported for the same index within the same query.
// The query's thread. Guarded.
// Success; Failure for a null pointer or an index out of range (nothing written).
KORVEL_NDI_API int32_t GetSourceAtIndex(char* name, char* urlAddress, int index);

}  // extern "C"
