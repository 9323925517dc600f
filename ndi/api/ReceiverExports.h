#pragma once

// C exports by which the host creates, configures, starts, stops, queries and destroys
// receivers. Every export but GetOrCreateReceiver names its receiver by the id in the
// host's NDIReceiverData; an id that names no receiver, or a null record, gives Failure
// and changes nothing.
//
// All of them may be called from any thread, from several at once, also for one receiver
// and while the render thread's texture-update callback uses it. Each says whether the
// call guard runs its body (a standard exception is logged at error level and gives
// Failure) and its status codes (ExportStatus, returned as int32_t).

#include <cstdint>

#include "ndi/core/KorvelNDIApi.h"
#include "ndi/core/NDIRecords.h"

class NDIReceiver;

extern "C" {

// The receiver of `source` (created, or the registered one, re-created when its colour
// format or bandwidth differ from `settings`); its id goes into `data->id`.
// Guarded.
// Success; Failure for a null argument, when the runtime refused the receiver, or when the
// existing receiver needed a new runtime instance and could not get one (error line; the
// next call tries again); `data` is then not written.
KORVEL_NDI_API int32_t GetOrCreateReceiver(const NDISourceInfo* source,
                                           const NDIReceiverSettings* settings,
                                           NDIReceiverData* data);

// The receiver's address, an opaque handle valid while the receiver stays registered.
// Not guarded.
// Success; Failure for a null `receiver` or an unknown id (`*receiver` untouched).
KORVEL_NDI_API int32_t GetReceiver(const NDIReceiverData* data, NDIReceiver** receiver);

// Connects the receiver to its source.
// Guarded. Success; Failure for an unknown id.
KORVEL_NDI_API int32_t StartReceiving(const NDIReceiverData* data);

// Stops the stream receivers and disconnects.
// Guarded. Success; Failure for an unknown id.
KORVEL_NDI_API int32_t StopReceiving(const NDIReceiverData* data);

// Removes the receiver from the registry; it goes when its last user lets go.
// Guarded. Success; Failure when no receiver was removed.
KORVEL_NDI_API int32_t DestroyReceiver(const NDIReceiverData* data);

// Removes every receiver.
// Guarded. Success.
KORVEL_NDI_API int32_t DestroyReceivers();

// Stores the tally and sends it to the source.
// Not guarded. Success; Failure for an unknown id.
KORVEL_NDI_API int32_t SetTally(const NDIReceiverData* data, bool onProgram, bool onPreview);

// A changed value is stored and the runtime receiver re-created with it.
// Guarded. Success, also when nothing changed; Failure for an unknown id or when the
// re-creation failed (the value stays stored).
KORVEL_NDI_API int32_t SetColorFormat(const NDIReceiverData* data, NDIColorFormat colorFormat);

// As SetColorFormat, for the bandwidth.
// Guarded. Success, also when nothing changed; Failure for an unknown id or when the
// re-creation failed (the value stays stored).
KORVEL_NDI_API int32_t SetBandwidth(const NDIReceiverData* data, NDIBandwidth bandwidth);

// Takes all of `settings` over and re-creates the runtime receiver.
// Guarded. Success; Failure for an unknown id, null settings, or a failed re-creation.
KORVEL_NDI_API int32_t ChangeSettings(const NDIReceiverData* data,
                                      const NDIReceiverSettings* settings);

// Linear gain, 1 = unchanged, from 0 up to NDIAudioReceiver::MaxVolume (2^24; larger values
// play at that); a volume above 0 starts playback.
// Guarded. Success; Failure for an unknown id, a receiver without audio, or a volume that
// is NaN, infinite or negative (the volume stays).
KORVEL_NDI_API int32_t SetReceiverVolume(const NDIReceiverData* data, float volume);

// Takes at most one waiting metadata frame and writes whether the source announces
// remote control.
// Guarded. Success, also with no metadata waiting; Failure for an unknown id or a null
// `remoteControlEnabled` (nothing written).
KORVEL_NDI_API int32_t ReceiveMetadata(const NDIReceiverData* data, bool* remoteControlEnabled);

// In: id. Out: the video state the host sizes its texture from. Takes the newest frame that
// has arrived (without waiting) and keeps it for the next begin event whose texture fits,
// so its size is known before any texture update.
// Guarded. Success; Failure for an unknown id or a receiver without video (the record is
// not written).
KORVEL_NDI_API int32_t GetReceiverData(NDIReceiverData* data);

}  // extern "C"
