#include "capture/CaptureExports.h"

#include <exception>
#include <memory>

#include "capture/CaptureImplementation.h"
#include "logging/Log.h"

using korvel::logging::Debug;
using korvel::logging::Error;

namespace {

constexpr const char* Tag = "korvel Capture";

// The plug-in's one instance, made when the library is loaded.
std::shared_ptr<CaptureImplementation> capture = std::make_shared<CaptureImplementation>();

}  // namespace

extern "C" {

std::string GetPluginInfo() {
    std::string info = "korvel Capture - 0.1.0 \n";
    info += "Copyright (c) korvel GmbH. All rights reserved.\n";
    return info;
}

int32_t Initialize() {
    try {
        capture->initialize();
        KORVEL_LOG(Debug, Tag, "korvel Capture initialized");
        return 0;
    } catch (const std::exception& e) {
        KORVEL_LOG(Error, Tag, "%s", e.what());
        return 1;
    }
}

int32_t Shutdown() {
    try {
        capture->shutDown();
        KORVEL_LOG(Debug, Tag, "korvel Capture shut down");
        return 0;
    } catch (const std::exception& e) {
        KORVEL_LOG(Error, Tag, "%s", e.what());
        return 1;
    }
}

int32_t EnableCapture(const char* name, HMONITOR monitor, int fps) {
    KORVEL_LOG(Debug, Tag, "Enabling capturing %s ...", name ? name : "");
    if (!capture->isInitialized()) {
        return 1;
    }
    try {
        capture->enableCapture(name, monitor, fps);
        return 0;
    } catch (const std::exception& e) {
        KORVEL_LOG(Error, Tag, "Failed to enable capturing: %s", e.what());
        return 1;
    }
}

int32_t DisableCapture() {
    try {
        KORVEL_LOG(Debug, Tag, "Disabling sender");
        capture->disableSending();
        return 0;
    } catch (const std::exception& e) {
        KORVEL_LOG(Error, Tag, "%s", e.what());
        return 1;
    }
}

int32_t EnableAudio(bool enable) {
    try {
        return capture->enableAudioCapture(enable) ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

int32_t EnableAudioForSender(const NDISenderHandle* handle, bool enable) {
    try {
        if (!handle) {
            return 1;
        }
        return capture->enableAudioCapture(*handle, enable) ? 0 : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

int32_t SetFps(int fps) {
    try {
        capture->setFps(fps);
        return 0;
    } catch (const std::exception&) {
        return 1;
    }
}

}  // extern "C"
