#pragma once

// C exports by which the host (and korvel_Capture) publishes NDI sources. A sender is
// named by the id in the caller's NDISenderHandle. Results: 0 success, 1 failure (unknown
// sender, null argument, refused creation, a frame not sent, or an exception caught by
// the call guard).

#include <cstdint>

#include "ndi/core/KorvelNDIApi.h"
#include "ndi/core/NDIRecords.h"

class NDISender;

extern "C" {

KORVEL_NDI_API int32_t CreateSender(const char* name, NDISenderHandle* handle);
KORVEL_NDI_API int32_t CreateSenderWithSettings(const char* name, const NDISenderSettings* settings,
                                                const VideoDescription* description,
                                                NDISenderHandle* handle);
KORVEL_NDI_API int32_t GetOrCreateSender(const char* name, NDISenderHandle* handle);
KORVEL_NDI_API bool SenderExists(const char* name);
KORVEL_NDI_API int32_t SetMetadata(const NDISenderHandle* handle, const char* xml);
// Sets the handle's id to -1 on success.
KORVEL_NDI_API int32_t DestroySender(NDISenderHandle* handle);
// The address stays valid while the sender is registered.
KORVEL_NDI_API int32_t GetSender(const NDISenderHandle* handle, NDISender** sender);
KORVEL_NDI_API int32_t EnableSending(const NDISenderHandle* handle, bool enable);
// Waits for the next buffer committed to the sender's video queue and sends it.
KORVEL_NDI_API int32_t SendData(const NDISenderHandle* handle);
// 1 also when no receiver is connected. With asynchronous sending `data` must stay valid
// and unchanged until the next SendFrame, SyncSender or DestroySender on this sender.
KORVEL_NDI_API int32_t SendFrame(const NDISenderHandle* handle, void* data, unsigned int width,
                                 unsigned int height, NDIFourCC fourCC);
// Returns once the runtime no longer reads the frame sent last.
KORVEL_NDI_API int32_t SyncSender(const NDISenderHandle* handle);

}  // extern "C"
