#include "capture/CaptureExports.h"

#include <exception>
#include <memory>
#include <utility>

#include "capture/CaptureImplementation.h"
#include "capture/KorvelNdiBinding.h"
#include "logging/Log.h"
#include "ndi/api/ExportStatus.h"
#include "ndi/api/TextExport.h"
#include "platform/os/ProcessLifetime.h"

using korvel::logging::Debug;
using korvel::logging::Error;

namespace {

constexpr const char* Tag = "korvel Capture";

// korvel_NDI, bound at the first export that needs it; let go of after the instance below
// (destroyed in the reverse order).
KorvelNdiBinding korvelNdi;

// The plug-in's one instance, made when the library is loaded and shut down when it is
// unloaded. At the process's exit it is left as it is: no capture thread is waited for and
// korvel_NDI is not called (it leaves its own objects to the process end then).
korvel::os::LeftAtExit<std::shared_ptr<CaptureImplementation>> captureStorage{
    std::make_shared<CaptureImplementation>()};
std::shared_ptr<CaptureImplementation>& capture = *captureStorage;
// Constructed after captureStorage: at exit the watch comes first.
struct ExitWatch {
    ExitWatch() { korvel::os::ProcessLifetime::watchExit(); }
} exitWatch;

// Runs an export's body; a standard exception is handed to `report` and gives Failure.
template <typename Body, typename Report>
int32_t callCatching(Body&& body, Report&& report) {
    try {
        // The conversion sits inside the try block, and the body must return an ExportStatus.
        return toStatusCode(std::forward<Body>(body)());
    } catch (const std::exception& exception) {
        report(exception);
        return toStatusCode(ExportStatus::Failure);
    }
}

void logText(const std::exception& exception) {
    KORVEL_LOG(Error, Tag, "%s", exception.what());
}

// For exports whose failure shows only in the returned status, with nothing logged.
void reportNothing(const std::exception&) {}

}  // namespace

extern "C" {

std::string GetPluginInfo() {
    std::string info = "korvel Capture - " KORVEL_VERSION_TEXT " \n";
    info += KORVEL_RIGHTS_TEXT "\n";
    return info;
}

int32_t GetPluginInfoText(char* buffer, int32_t capacity, int32_t* length) {
    return callCatching([&] { return copyTextOut(GetPluginInfo(), buffer, capacity, length); },
                        reportNothing);
}

int32_t Initialize() {
    if (!korvelNdi.bind()) {
        return toStatusCode(ExportStatus::Failure);
    }
    return callCatching(
        [] {
            capture->initialize();
            KORVEL_LOG(Debug, Tag, "korvel Capture initialized");
            return ExportStatus::Success;
        },
        logText);
}

int32_t Shutdown() {
    if (!korvelNdi.bind()) {
        return toStatusCode(ExportStatus::Failure);
    }
    return callCatching(
        [] {
            capture->shutDown();
            KORVEL_LOG(Debug, Tag, "korvel Capture shut down");
            return ExportStatus::Success;
        },
        logText);
}

int32_t EnableCapture(const char* name, HMONITOR monitor, int fps) {
    KORVEL_LOG(Debug, Tag, "Enabling capturing %s ...", name ? name : "");
    if (!capture->isInitialized() || !korvelNdi.bind()) {
        return toStatusCode(ExportStatus::Failure);
    }
    return callCatching(
        [&] {
            capture->enableCapture(name, monitor, fps);
            return ExportStatus::Success;
        },
        [](const std::exception& exception) {
            KORVEL_LOG(Error, Tag, "Failed to enable capturing: %s", exception.what());
        });
}

int32_t DisableCapture() {
    if (!korvelNdi.bind()) {
        return toStatusCode(ExportStatus::Failure);
    }
    return callCatching(
        [] {
            KORVEL_LOG(Debug, Tag, "Disabling sender");
            capture->disableSending();
            return ExportStatus::Success;
        },
        logText);
}

int32_t EnableAudio(bool enable) {
    if (!korvelNdi.bind()) {
        return toStatusCode(ExportStatus::Failure);
    }
    return callCatching([enable] { return statusOf(capture->enableAudioCapture(enable)); },
                        reportNothing);
}

int32_t EnableAudioForSender(const NDISenderHandle* handle, bool enable) {
    if (!korvelNdi.bind()) {
        return toStatusCode(ExportStatus::Failure);
    }
    return callCatching(
        [&] {
            if (!handle) {
                return ExportStatus::Failure;
            }
            return statusOf(capture->enableAudioCapture(*handle, enable));
        },
        reportNothing);
}

int32_t SetFps(int fps) {
    if (!korvelNdi.bind()) {
        return toStatusCode(ExportStatus::Failure);
    }
    return callCatching(
        [fps] {
            capture->setFps(fps);
            return ExportStatus::Success;
        },
        reportNothing);
}

}  // extern "C"
