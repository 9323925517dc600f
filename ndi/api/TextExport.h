#pragma once

// Hands a text to a caller that cannot take a std::string (a managed host): copied into the
// caller's buffer, as snprintf does.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "ndi/api/ExportStatus.h"

// Writes up to capacity - 1 bytes of `text` and a NUL into `buffer`, and the text's whole
// length in bytes (without the NUL) into `*length`: the text was cut when *length is not
// below capacity. Failure for a null `length`, a negative capacity or a null buffer with
// capacity above 0 (nothing written).
inline ExportStatus copyTextOut(const std::string& text, char* buffer, int32_t capacity,
                                int32_t* length) {
    if (length == nullptr || capacity < 0 || (buffer == nullptr && capacity > 0)) {
        return ExportStatus::Failure;
    }
    const size_t room = capacity > 0 ? static_cast<size_t>(capacity) - 1 : 0;
    const size_t copied = std::min(room, text.size());
    if (capacity > 0) {
        std::memcpy(buffer, text.data(), copied);
        buffer[copied] = '\0';
    }
    *length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    return ExportStatus::Success;
}
