#pragma once

// C exports by which the host creates, configures, starts, stops, queries and destroys
// receivers. Every export but GetOrCreateReceiver names its receiver by the id in the
// host's NDIReceiverData. Results: 0 success, 1 failure (unknown receiver, null argument,
// refused creation, or an exception caught by the call guard). The exports may be called
// from several threads at once.

#include <cstdint>

#include "ndi/core/KorvelNDIApi.h"
#include "ndi/core/NDIRecords.h"

class NDIReceiver;

extern "C" {

// 1 also when the existing receiver of the source needed a new runtime instance and could
// not get one (error line; the next call tries again); the record is then not written.
KORVEL_NDI_API int32_t GetOrCreateReceiver(const NDISourceInfo* source,
                                           const NDIReceiverSettings* settings,
                                           NDIReceiverData* data);
// The address is an opaque handle, valid while the receiver stays registered.
KORVEL_NDI_API int32_t GetReceiver(const NDIReceiverData* data, NDIReceiver** receiver);
KORVEL_NDI_API int32_t StartReceiving(const NDIReceiverData* data);
KORVEL_NDI_API int32_t StopReceiving(const NDIReceiverData* data);
KORVEL_NDI_API int32_t DestroyReceiver(const NDIReceiverData* data);
KORVEL_NDI_API int32_t DestroyReceivers();
KORVEL_NDI_API int32_t SetTally(const NDIReceiverData* data, bool onProgram, bool onPreview);
KORVEL_NDI_API int32_t SetColorFormat(const NDIReceiverData* data, NDIColorFormat colorFormat);
KORVEL_NDI_API int32_t SetBandwidth(const NDIReceiverData* data, NDIBandwidth bandwidth);
KORVEL_NDI_API int32_t ChangeSettings(const NDIReceiverData* data,
                                      const NDIReceiverSettings* settings);
// Linear gain, 1 = unchanged, from 0 up to NDIAudioReceiver::MaxVolume (2^24; larger values
// play at that). NaN, infinities and negative values give 1 and keep the volume.
KORVEL_NDI_API int32_t SetReceiverVolume(const NDIReceiverData* data, float volume);
KORVEL_NDI_API int32_t ReceiveMetadata(const NDIReceiverData* data, bool* remoteControlEnabled);
// In: id. Out: the video state the host sizes its texture from.
KORVEL_NDI_API int32_t GetReceiverData(NDIReceiverData* data);

}  // extern "C"
