#pragma once

// C exports by which the host (and korvel_Capture) publishes NDI sources. A sender is
// named by the id in the caller's NDISenderHandle; a handle whose id names no sender, or a
// null handle, gives Failure and changes nothing.
//
// Threads: the registry exports (creating, finding, destroying) may be called from any
// thread, from several at once; the calls on one sender (SetMetadata, EnableSending,
// SendData, SendFrame, SyncSender, DestroySender) come from one thread at a time, and
// SendData and SendFrame not while the sender's sending thread runs. Each export says
// whether the call guard runs its body (a standard exception is logged at error level and
// gives Failure) and its status codes (ExportStatus, returned as int32_t).

#include <cstdint>

#include "ndi/core/KorvelNDIApi.h"
#include "ndi/core/NDIRecords.h"

class NDISender;

extern "C" {

// A new sender with the default settings and format; its id goes into `handle`.
// Guarded.
// Success; Failure for a null argument, a name in use or a refused send instance (`handle`
// untouched).
KORVEL_NDI_API int32_t CreateSender(const char* name, NDISenderHandle* handle);

// The same with the given settings and video format.
// Guarded.
// Success; Failure for a null argument, a name in use or a refused send instance (`handle`
// untouched).
KORVEL_NDI_API int32_t CreateSenderWithSettings(const char* name, const NDISenderSettings* settings,
                                                const VideoDescription* description,
                                                NDISenderHandle* handle);

// The sender of that name if there is one (its settings as they are), else CreateSender.
// Not guarded (the creation runs in CreateSender's guard).
// Success; Failure for a null argument or a refused creation.
KORVEL_NDI_API int32_t GetOrCreateSender(const char* name, NDISenderHandle* handle);

// True when a sender of this name is registered.
// Not guarded.
KORVEL_NDI_API bool SenderExists(const char* name);

// Replaces the sender's connection metadata.
// Not guarded. Success; Failure for a null text or an unknown id.
KORVEL_NDI_API int32_t SetMetadata(const NDISenderHandle* handle, const char* xml);

// Removes and releases the sender; the handle's id becomes -1.
// Guarded. Success; Failure for an unknown id (`handle` untouched).
KORVEL_NDI_API int32_t DestroySender(NDISenderHandle* handle);

// The sender's address, valid while the sender is registered.
// Not guarded. Success; Failure for a null `sender` or an unknown id (`*sender` untouched).
KORVEL_NDI_API int32_t GetSender(const NDISenderHandle* handle, NDISender** sender);

// Starts or stops the sender's video sending thread.
// Guarded. Success; Failure for an unknown id.
KORVEL_NDI_API int32_t EnableSending(const NDISenderHandle* handle, bool enable);

// Waits for the next buffer committed to the sender's video queue and sends it.
// Guarded. Success when it was sent; Failure for an unknown id or a frame not sent.
KORVEL_NDI_API int32_t SendData(const NDISenderHandle* handle);

// Sends one frame from `data`. With asynchronous sending `data` must stay valid and
// unchanged until the next SendFrame, SyncSender or DestroySender on this sender.
// Guarded.
// Success when the runtime took the frame; Failure for an unknown id, when no receiver is
// connected (not an error: nothing logged), or, with receivers connected, for null data, a
// zero size or an unsupported FourCC (error lines).
KORVEL_NDI_API int32_t SendFrame(const NDISenderHandle* handle, void* data, unsigned int width,
                                 unsigned int height, NDIFourCC fourCC);

// Returns once the runtime no longer reads the frame sent last.
// Not guarded. Success; Failure for an unknown id.
KORVEL_NDI_API int32_t SyncSender(const NDISenderHandle* handle);

}  // extern "C"
