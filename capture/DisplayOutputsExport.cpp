/*
 * Gives a host the displays of one adapter as fixed-size records. Each call makes a temporary
 * device, walks from it to its adapter and on to the outputs, and collects their descriptions
 * before anything is written to the host's array. Names are turned from wide characters into UTF-8
 * on the way out. The device and the interfaces are held in local shared pointers, so this code
 * keeps no state between calls.
 */
#include "capture/DisplayOutputsExport.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "logging/Log.h"
#include "ndi/api/ExportStatus.h"
#include "platform/display/DisplayBackend.h"
#include "platform/display/IDisplayAdapter.h"
#include "platform/display/IDisplayOutput.h"
#include "platform/display/IDxgiDevice.h"

using namespace korvel::display;

namespace {

constexpr const char* Tag = "korvel Capture";

// The outputs of the adapter that DesktopCapture's device is made on, found the same way.
bool listOutputs(std::vector<OutputDesc>& found) {
    std::shared_ptr<DisplayBackend> backend = DisplayBackend::createDefault();
    std::shared_ptr<IDisplayDevice> device;
    std::shared_ptr<IDisplayDeviceContext> context;
    const FeatureLevel level = FeatureLevel::Level_11_0;
    bool created = false;
    // Qualified: winnt.h has a DriverType of its own.
    using korvel::display::DriverType;
    // The first driver type that yields a device wins, so the later ones are fallbacks.
    for (DriverType type : {DriverType::Hardware, DriverType::Warp, DriverType::Reference}) {
        if (SUCCEEDED(backend->createDevice(type, &level, 1, &device, nullptr, &context))) {
            created = true;
            break;
        }
    }
    std::shared_ptr<IDxgiDevice> dxgiDevice;
    std::shared_ptr<IDisplayAdapter> adapter;
    // The order of the tests matters: device is used only once created is true, and dxgiDevice
    // only after its query succeeded.
    if (!created || FAILED(device->queryDxgiDevice(&dxgiDevice)) ||
        FAILED(dxgiDevice->getAdapter(&adapter))) {
        return false;
    }
    for (uint32_t index = 0;; ++index) {
        std::shared_ptr<IDisplayOutput> output;
        // A failed lookup is how the walk ends, so an adapter without outputs gives an empty list
        // and still counts as success.
        if (FAILED(adapter->enumOutputs(index, &output)) || !output) {
            return true;
        }
        OutputDesc desc;
        // An output that cannot be described is left out, and the walk goes on.
        if (SUCCEEDED(output->getDesc(&desc))) {
            found.push_back(desc);
        }
    }
}

void copyName(const wchar_t* wide, char (&name)[64]) {
    // Zeroing the whole array supplies the terminator and leaves no old bytes behind a short name.
    std::memset(name, 0, sizeof name);
    char* out = name;
    // Keeps the last byte for the terminator, so a name has at most 63 bytes of text.
    char* const end = name + sizeof name - 1;
    for (const wchar_t* in = wide; *in && out < end; ++in) {
        const auto code = static_cast<uint32_t>(*in);
        // UTF-8, without splitting a character at the end.
        if (code < 0x80) {
            *out++ = static_cast<char>(code);
        } else if (code < 0x800) {
            // U+00E9 becomes C3 A9. With 62 bytes written only one is left, so the name ends there
            // instead of holding half a character.
            if (end - out < 2)
                break;
            *out++ = static_cast<char>(0xC0 | (code >> 6));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            // U+20AC becomes E2 82 AC, so three free bytes are needed.
            if (end - out < 3)
                break;
            *out++ = static_cast<char>(0xE0 | (code >> 12));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        } else {
            if (end - out < 4)
                break;
            *out++ = static_cast<char>(0xF0 | (code >> 18));
            *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            *out++ = static_cast<char>(0x80 | (code & 0x3F));
        }
    }
}

}  // namespace

extern "C" int32_t GetDisplayOutputs(DisplayOutputInfo* outputs, int32_t capacity, int32_t* count) {
    // Tested before the other arguments because count is set to 0 next, and the failures after
    // that leave it at 0.
    if (!count) {
        return toStatusCode(ExportStatus::Failure);
    }
    *count = 0;
    // A capacity of 0 with null outputs passes, which lets a host ask for the number first.
    if (capacity < 0 || (capacity > 0 && !outputs)) {
        return toStatusCode(ExportStatus::Failure);
    }
    // Growing the list can throw, and the exception must not cross the C boundary into the host.
    try {
        std::vector<OutputDesc> found;
        if (!listOutputs(found)) {
            KORVEL_LOG(korvel::logging::Error, Tag, "Failed to list display outputs: %s",
                       "No display available");
            return toStatusCode(ExportStatus::Failure);
        }
        // With three outputs and a capacity of 2, two entries are written but count becomes 3,
        // which tells the host that its array was too small.
        const size_t written = std::min(found.size(), static_cast<size_t>(capacity));
        for (size_t i = 0; i < written; ++i) {
            outputs[i].monitor = found[i].monitor;
            copyName(found[i].deviceName, outputs[i].name);
        }
        *count = static_cast<int32_t>(found.size());
        return toStatusCode(ExportStatus::Success);
    } catch (const std::exception& exception) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to list display outputs: %s",
                   exception.what());
        return toStatusCode(ExportStatus::Failure);
    }
}
