#pragma once

#include <memory>

#include "capture/AudioCapture.h"
#include "capture/DesktopCapture.h"
#include "capture/KorvelCaptureApi.h"
#include "ndi/core/NDIRecords.h"
#include "platform/os/WindowsTypes.h"

namespace korvel::display {
class DisplayBackend;
}

// All state of the capture plug-in: the display and audio capture members and
// the one sender they publish through, created with korvel_NDI's exports.
class KORVEL_CAPTURE_API CaptureImplementation {
public:
    // Captures through this machine's display and sound server.
    CaptureImplementation();
    // Captures through the given backends (scripted ones in tests).
    CaptureImplementation(std::shared_ptr<korvel::display::DisplayBackend> displayBackend,
                          std::shared_ptr<korvel::audio_capture::LoopbackBackend> audioBackend);
    ~CaptureImplementation();
    CaptureImplementation(const CaptureImplementation&) = delete;
    CaptureImplementation& operator=(const CaptureImplementation&) = delete;

    bool isInitialized() const;
    // Initialises the NDI runtime once; always true.
    bool initialize();
    void shutDown();
    // Creates the sender `name` and starts capturing `monitor` (null: the
    // first output); throws a standard exception on failure.
    void enableCapture(const char* name, HMONITOR monitor, int fps);
    bool enableAudioCapture(bool enable);
    bool enableAudioCapture(const NDISenderHandle& handle, bool enable);
    void setFps(int fps);
    // Stops both captures and destroys the sender.
    void disableSending();

    // The sender the plug-in publishes through (id -1: none).
    const NDISenderHandle& getSenderHandle() const { return senderHandle; }

private:
    void destroySender();
    void setupNdiSender(const char* name, int fps);
    void SetMetadata();

    bool initialized = false;
    DesktopCapture desktopCapture;
    AudioCapture audioCapture;
    NDISenderHandle senderHandle;
    NDISenderSettings senderSettings;
    VideoDescription videoDescription;
};
