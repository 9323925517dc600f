#include "capture/CaptureImplementation.h"

#include <stdexcept>

#include "logging/Log.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/display/DisplayBackend.h"

using korvel::logging::Debug;
using korvel::logging::Error;

namespace {

constexpr const char* Tag = "korvel Capture";

// How receivers learn that this source takes remote control.
constexpr const char* MetadataElement =
    "<korvel_ndi name=\"korvel Capture\""
    "              manufacturer=\"korvel GmbH\""
    "              version=\"1.000.000\""
    "              remote_control=\"true\" />";

// Starting values for the sender's video: setupNdiSender replaces the frame rate with the host's
// before it creates a sender.
VideoDescription initialVideoDescription() {
    VideoDescription description;
    description.width = 1920;
    description.height = 1200;
    description.bytesPerPixel = 4;
    description.fourCC = NDIFourCC::BGRX;
    description.frameRate = 60.0f;
    return description;
}

}  // namespace

CaptureImplementation::CaptureImplementation()
    : CaptureImplementation(korvel::display::DisplayBackend::createDefault(),
                            korvel::audio_capture::LoopbackBackend::createDefault()) {}

CaptureImplementation::CaptureImplementation(
    std::shared_ptr<korvel::display::DisplayBackend> displayBackend,
    std::shared_ptr<korvel::audio_capture::LoopbackBackend> audioBackend)
    : desktopCapture(std::move(displayBackend)),
      audioCapture(std::move(audioBackend)),
      videoDescription(initialVideoDescription()) {
    // No COM here: the plug-in's one instance is made while the library loads, under the
    // system's loader lock. The capture threads enter COM themselves.
}

CaptureImplementation::~CaptureImplementation() {
    // Does nothing after an explicit shutDown, because the cleared flag makes that call return at
    // once.
    shutDown();
}

bool CaptureImplementation::isInitialized() const {
    return initialized;
}

bool CaptureImplementation::initialize() {
    // Also when initialised: the host may have shut korvel_NDI down since (its own
    // ShutdownNDI), and initialising it while it runs changes nothing.
    InitializeNDI();
    initialized = true;
    return true;
}

void CaptureImplementation::shutDown() {
    if (!initialized) {
        return;
    }
    try {
        KORVEL_LOG(Debug, Tag, "Shutting down capturing ...");
        // Cleared before the teardown: even if a step below throws, enableCapture refuses to run
        // until initialize is called again.
        initialized = false;
        desktopCapture.stop();
        audioCapture.stop();
        DestroySender(&senderHandle);
        senderHandle.id = -1;
        ShutdownNDI();
        // Needs the capture thread gone, which the stop() above ensured by joining it.
        desktopCapture.releaseDevice();
    } catch (const std::exception& e) {
        KORVEL_LOG(Error, Tag, "%s", e.what());
    }
}

void CaptureImplementation::setupNdiSender(const char* name, int fps) {
    desktopCapture.stop();
    audioCapture.stop();
    DestroySender(&senderHandle);
    senderHandle.id = -1;

    // The rate must be in the description before the sender is created from it.
    videoDescription.frameRate = static_cast<float>(fps);
    if (CreateSenderWithSettings(name, &senderSettings, &videoDescription, &senderHandle) != 0) {
        throw std::runtime_error("Failed to create NDI sender");
    }
    SetMetadata();

    NDISender* sender = nullptr;
    if (GetSender(&senderHandle, &sender) != 0) {
        sender = nullptr;
    }
    if (desktopCapture.isRunning() || !sender) {
        return;
    }
    // start() only fills the sender's video queue and leaves it to the caller to enable the
    // sending that empties it.
    sender->enableSending(true);
    desktopCapture.start(sender);
}

// The leading :: picks korvel_NDI's export; without it the name would find this member, which
// takes no arguments.
void CaptureImplementation::SetMetadata() {
    ::SetMetadata(&senderHandle, MetadataElement);
}

void CaptureImplementation::enableCapture(const char* name, HMONITOR monitor, int fps) {
    if (!initialized) {
        throw std::runtime_error("Pantoga not initialized");
    }
    initialize();
    // No capture thread may use the duplication while it is replaced.
    desktopCapture.stop();
    if (!desktopCapture.setupDuplication(monitor)) {
        throw std::runtime_error("Failed to create D3DDevice for selected display");
    }
    setupNdiSender(name, fps);
}

bool CaptureImplementation::enableAudioCapture(bool enable) {
    // Here handle and senderHandle are the same object, so the branch for a foreign sender is
    // never entered.
    return enableAudioCapture(senderHandle, enable);
}

bool CaptureImplementation::enableAudioCapture(const NDISenderHandle& handle, bool enable) {
    initialize();
    // Checked before enable, so switching sound off without a sender also returns false.
    if (handle.id < 0) {
        KORVEL_LOG(Error, Tag, "Failed to enable audio capture: %s", "NDI sender not created");
        return false;
    }
    // Stops the sound whichever sender the handle names, and leaves ownership unchanged.
    if (!enable) {
        audioCapture.stop();
        return true;
    }
    NDISender* sender = nullptr;
    if (GetSender(&handle, &sender) != 0 || !sender) {
        KORVEL_LOG(Error, Tag, "Failed to enable audio capture: NDI sender not available");
        return false;
    }
    // With an own id of 3 and a handle of 5, the call is refused while 3 can still be looked up;
    // once 3 is gone, its sound is stopped and 5 becomes the plug-in's sender.
    if (handle.id != senderHandle.id) {
        // The plug-in publishes through one sender. Taking another while its own still
        // exists would leave that one published when capturing is disabled.
        NDISender* own = nullptr;
        if (senderHandle.id >= 0 && GetSender(&senderHandle, &own) == 0 && own) {
            KORVEL_LOG(Error, Tag, "Failed to enable audio capture: %s",
                       "the plug-in publishes through another NDI sender");
            return false;
        }
        // Audio still running went to the sender that is gone.
        audioCapture.stop();
    }
    // From now on that sender is the plug-in's own: disabling or shutting
    // down destroys it.
    senderHandle.id = handle.id;
    // The takeover above stands even when this returns false.
    return audioCapture.start(sender);
}

void CaptureImplementation::setFps(int fps) {
    NDISender* sender = nullptr;
    if (GetSender(&senderHandle, &sender) != 0 || !sender) {
        KORVEL_LOG(Error, Tag, "Failed to set framerate to %u: NDI sender not available",
                   static_cast<unsigned>(fps));
        return;
    }
    KORVEL_LOG(Debug, Tag, "Changing framerate to %u", static_cast<unsigned>(fps));
    // Reaches the live sender only; videoDescription keeps its rate until setupNdiSender runs
    // again.
    sender->setFrameRate(static_cast<float>(fps));
}

void CaptureImplementation::disableSending() {
    destroySender();
}

// Unlike shutDown, keeps the NDI runtime, the display device and the initialized flag, so capture
// can be enabled again without a new initialize.
void CaptureImplementation::destroySender() {
    desktopCapture.stop();
    audioCapture.stop();
    DestroySender(&senderHandle);
    senderHandle.id = -1;
}
