#pragma once

#include <cstdint>
#include <string>

namespace host {

// Writes a BGRA (or BGRX) image as an 8-bit RGB PNG file.
class PngWriter {
public:
    // Returns false with a one-line reason in `error`.
    static bool writeBgra(const std::string& path, const uint8_t* pixels, uint32_t width,
                          uint32_t height, std::string& error);
};

}  // namespace host
