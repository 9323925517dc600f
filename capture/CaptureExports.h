#pragma once

// C exports of korvel_Capture for the host.
//
// All of them run on the host's thread (any one thread of the host at a time). Where an
// export catches standard exceptions it says so, and how it reports them; its status codes
// are those of korvel_NDI's exports (ExportStatus, returned as int32_t).

#include <cstdint>
#include <string>

#include "capture/KorvelCaptureApi.h"
#include "ndi/core/NDIRecords.h"
#include "platform/os/WindowsTypes.h"

extern "C" {

// "korvel Capture - 1.1.0 \n" (korvel_NDI's version) and the rights line.
// Catches nothing.
KORVEL_CAPTURE_API std::string GetPluginInfo();

// The same text for hosts that cannot take a std::string: up to capacity - 1 bytes of it and
// a NUL into `buffer`, its whole length in bytes into `*length` (call with null and 0 to
// learn it; the text was cut when *length is not below capacity).
// Catches standard exceptions and reports nothing.
// Success; Failure for a caught exception, a null `length`, a negative capacity or a null
// buffer with capacity above 0 (nothing written).
KORVEL_CAPTURE_API int32_t GetPluginInfoText(char* buffer, int32_t capacity, int32_t* length);

// Initialises the NDI runtime through korvel_NDI (its result is not looked at).
// Catches standard exceptions and logs their text at error level.
// Success; Failure only for a caught exception.
KORVEL_CAPTURE_API int32_t Initialize();

// Stops capturing, destroys the sender and shuts the NDI runtime of the whole process down.
// Catches standard exceptions and logs their text at error level.
// Success; Failure only for a caught exception.
KORVEL_CAPTURE_API int32_t Shutdown();

// Publishes `monitor` (null: the first display) as the NDI source `name`.
// Catches standard exceptions and logs "Failed to enable capturing: <text>".
// Success; Failure before Initialize, or when the display, its duplication or the sender
// could not be set up.
KORVEL_CAPTURE_API int32_t EnableCapture(const char* name, HMONITOR monitor, int fps);

// Stops both captures and destroys the sender.
// Catches standard exceptions and logs their text at error level.
// Success; Failure only for a caught exception.
KORVEL_CAPTURE_API int32_t DisableCapture();

// Starts or stops capturing the system's sound into the plug-in's sender.
// Catches standard exceptions without logging.
// Success; Failure without a sender, when capture could not start, or for a caught
// exception.
KORVEL_CAPTURE_API int32_t EnableAudio(bool enable);

// The same for a sender the host created; the plug-in owns it from then on.
// Catches standard exceptions without logging.
// Success; Failure for a null handle, an unknown sender, while the plug-in publishes
// through a sender of its own, when capture could not start, or for a caught exception.
KORVEL_CAPTURE_API int32_t EnableAudioForSender(const NDISenderHandle* handle, bool enable);

// Changes the sender's frame rate.
// Catches standard exceptions without logging.
// Success, also without a sender (an error line); Failure only for a caught exception.
KORVEL_CAPTURE_API int32_t SetFps(int fps);

}  // extern "C"
