#include "platform/display/DisplayStatus.h"

#include <cstdio>

namespace korvel::display {

const char* dxgiErrorName(HRESULT code) {
    switch (code) {
#define KORVEL_DXGI_NAME(name) \
    case name:                 \
        return #name;
        KORVEL_DXGI_NAME(DXGI_ERROR_INVALID_CALL)
        KORVEL_DXGI_NAME(DXGI_ERROR_NOT_FOUND)
        KORVEL_DXGI_NAME(DXGI_ERROR_MORE_DATA)
        KORVEL_DXGI_NAME(DXGI_ERROR_UNSUPPORTED)
        KORVEL_DXGI_NAME(DXGI_ERROR_DEVICE_REMOVED)
        KORVEL_DXGI_NAME(DXGI_ERROR_DEVICE_HUNG)
        KORVEL_DXGI_NAME(DXGI_ERROR_DEVICE_RESET)
        KORVEL_DXGI_NAME(DXGI_ERROR_WAS_STILL_DRAWING)
        KORVEL_DXGI_NAME(DXGI_ERROR_FRAME_STATISTICS_DISJOINT)
        KORVEL_DXGI_NAME(DXGI_ERROR_GRAPHICS_VIDPN_SOURCE_IN_USE)
        KORVEL_DXGI_NAME(DXGI_ERROR_DRIVER_INTERNAL_ERROR)
        KORVEL_DXGI_NAME(DXGI_ERROR_NOT_CURRENTLY_AVAILABLE)
        KORVEL_DXGI_NAME(DXGI_ERROR_REMOTE_CLIENT_DISCONNECTED)
        KORVEL_DXGI_NAME(DXGI_ERROR_REMOTE_OUTOFMEMORY)
        KORVEL_DXGI_NAME(DXGI_ERROR_ACCESS_LOST)
        KORVEL_DXGI_NAME(DXGI_ERROR_WAIT_TIMEOUT)
        KORVEL_DXGI_NAME(DXGI_ERROR_SESSION_DISCONNECTED)
        KORVEL_DXGI_NAME(DXGI_ERROR_RESTRICT_TO_OUTPUT_STALE)
        KORVEL_DXGI_NAME(DXGI_ERROR_CANNOT_PROTECT_CONTENT)
        KORVEL_DXGI_NAME(DXGI_ERROR_ACCESS_DENIED)
        KORVEL_DXGI_NAME(DXGI_ERROR_NAME_ALREADY_EXISTS)
        KORVEL_DXGI_NAME(DXGI_ERROR_SDK_COMPONENT_MISSING)
        KORVEL_DXGI_NAME(DXGI_ERROR_ALREADY_EXISTS)
#undef KORVEL_DXGI_NAME
        default:
            return nullptr;
    }
}

namespace {

int one(DisplayText (&lines)[2], const char* text) {
    std::snprintf(lines[0].text, sizeof lines[0].text, "%s", text);
    return 1;
}

int two(DisplayText (&lines)[2], const char* first, const char* second) {
    std::snprintf(lines[0].text, sizeof lines[0].text, "%s", first);
    std::snprintf(lines[1].text, sizeof lines[1].text, "%s", second);
    return 2;
}

}  // namespace

int describe(const DisplayStatus& status, DisplayText (&lines)[2]) {
    switch (status.error) {
        case DisplayError::None:
        case DisplayError::Timeout:
            return 0;
        case DisplayError::Lost:
        case DisplayError::AcquireFailed:
            if (const char* name = dxgiErrorName(status.code)) {
                std::snprintf(lines[0].text, sizeof lines[0].text, "%s failed with %s",
                              "Desktop Duplication", name);
            } else {
                std::snprintf(lines[0].text, sizeof lines[0].text, "%s failed with 0x%08x",
                              "Desktop Duplication", static_cast<unsigned int>(status.code));
            }
            return 1;
        case DisplayError::NoDesktopImage:
            return one(lines, "Failed to get desktop duplication texture");
        case DisplayError::StagingOutOfMemory:
            return two(lines, "Failed to create staging texture: Out of memory",
                       "Failed to copy desktop texture: No staging texture available");
        case DisplayError::NoStagingTexture:
            return one(lines, "Failed to copy desktop texture: No staging texture available");
        case DisplayError::MapFailed:
            return one(lines, "Failed to map target texture");
        case DisplayError::NoDisplay:
            return two(lines, "Failed to create D3D device",
                       "Failed to set up Desktop Duplication: No D3DDevice");
        case DisplayError::NoAdapter:
            return one(lines, "Failed to get IDXGIAdapter from device");
        case DisplayError::MonitorNotFound:
            return one(lines, "Failed to get monitor from adapter");
        case DisplayError::NoDuplicationOutput:
            return one(lines, "Failed to get IDXGIOutput1");
        case DisplayError::DuplicationRefused:
            std::snprintf(lines[0].text, sizeof lines[0].text,
                          "Failed to initialize Desktop Duplication (%X)",
                          static_cast<unsigned int>(status.code));
            return 1;
    }
    return 0;
}

}  // namespace korvel::display
