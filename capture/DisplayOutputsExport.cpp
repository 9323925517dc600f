#include "capture/DisplayOutputsExport.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "logging/Log.h"
#include "ndi/api/ExportStatus.h"
#include "platform/display/DisplayBackend.h"

using namespace korvel::display;

namespace {

constexpr const char* Tag = "korvel Capture";

// UTF-8 into the entry's 64 bytes, NUL-terminated, without splitting a character at the end.
void copyName(const std::string& utf8, char (&name)[64]) {
    std::memset(name, 0, sizeof name);
    size_t length = std::min(utf8.size(), sizeof name - 1);
    // Back to the start of the character that the cut would split.
    if (length < utf8.size()) {
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) {
            --length;
        }
    }
    std::memcpy(name, utf8.data(), length);
}

}  // namespace

extern "C" int32_t GetDisplayOutputs(DisplayOutputInfo* outputs, int32_t capacity, int32_t* count) {
    if (!count) {
        return toStatusCode(ExportStatus::Failure);
    }
    *count = 0;
    if (capacity < 0 || (capacity > 0 && !outputs)) {
        return toStatusCode(ExportStatus::Failure);
    }
    try {
        std::vector<OutputInfo> found;
        if (!DisplayBackend::createDefault()->listOutputs(found).ok()) {
            KORVEL_LOG(korvel::logging::Error, Tag, "Failed to list display outputs: %s",
                       "No display available");
            return toStatusCode(ExportStatus::Failure);
        }
        const size_t written = std::min(found.size(), static_cast<size_t>(capacity));
        for (size_t i = 0; i < written; ++i) {
            outputs[i].monitor = found[i].monitor;
            copyName(found[i].name, outputs[i].name);
        }
        *count = static_cast<int32_t>(found.size());
        return toStatusCode(ExportStatus::Success);
    } catch (const std::exception& exception) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to list display outputs: %s",
                   exception.what());
        return toStatusCode(ExportStatus::Failure);
    }
}
