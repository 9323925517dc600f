#pragma once

// C exports of korvel_Capture for the host.

#include <cstdint>
#include <string>

#include "capture/KorvelCaptureApi.h"
#include "ndi/core/NDIRecords.h"
#include "platform/os/WindowsTypes.h"

extern "C" {

// "korvel Capture - 0.1.0 \n" and the rights line.
KORVEL_CAPTURE_API std::string GetPluginInfo();
// Initialises the NDI runtime through korvel_NDI; 0.
KORVEL_CAPTURE_API int32_t Initialize();
// Stops capturing, destroys the sender and shuts the NDI runtime of the whole
// process down; 0.
KORVEL_CAPTURE_API int32_t Shutdown();
// Publishes `monitor` (null: the first display) as the NDI source `name`.
KORVEL_CAPTURE_API int32_t EnableCapture(const char* name, HMONITOR monitor, int fps);
// Stops both captures and destroys the sender; 0.
KORVEL_CAPTURE_API int32_t DisableCapture();
// Starts or stops capturing the system's sound into the plug-in's sender.
KORVEL_CAPTURE_API int32_t EnableAudio(bool enable);
// The same for a sender the host created; the plug-in owns it from then on.
KORVEL_CAPTURE_API int32_t EnableAudioForSender(const NDISenderHandle* handle, bool enable);
// Changes the sender's frame rate; 0, also without a sender.
KORVEL_CAPTURE_API int32_t SetFps(int fps);

}  // extern "C"
