/*
 * Generates a picture from the frame number alone and checks received pixels by generating it
 * again. fill() and mismatches() share pixel(), so sender and receiver cannot drift apart. Buffers
 * are tightly packed, four bytes per pixel.
 */
#include "host/TestPattern.h"

#include <cstring>

namespace host {

void TestPattern::pixel(uint32_t frame, uint32_t x, uint32_t y, uint8_t* out) const {
    if (x == 0 && y == 0) {
        // Low byte first: frame 0x010203 is stored as 3, 2, 1. Only 24 bits fit, so frameOf()
        // returns the number modulo 2^24.
        out[0] = uint8_t(frame);
        out[1] = uint8_t(frame >> 8);
        out[2] = uint8_t(frame >> 16);
    } else {
        out[0] = uint8_t(x + frame * 3);
        out[1] = uint8_t(y + frame);
        // Squares of 16 pixels that swap every 8 frames: pixel (16, 0) gives 230 in frame 0 and 25
        // in frame 8.
        out[2] = uint8_t((x / 16 + y / 16 + frame / 8) % 2 ? 230 : 25);
    }
    out[3] = 255;
}

void TestPattern::fill(uint32_t frame, std::vector<uint8_t>& pixels) const {
    pixels.resize(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixel(frame, x, y, &pixels[(size_t(y) * width + x) * 4]);
        }
    }
}

uint32_t TestPattern::frameOf(const uint8_t* texels) const {
    return uint32_t(texels[0]) | uint32_t(texels[1]) << 8 | uint32_t(texels[2]) << 16;
}

uint64_t TestPattern::mismatches(const uint8_t* texels, uint32_t frame) const {
    uint64_t wrong = 0;
    uint8_t expected[4];
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            pixel(frame, x, y, expected);
            if (std::memcmp(expected, texels + (size_t(y) * width + x) * 4, 4) != 0) {
                ++wrong;
            }
        }
    }
    return wrong;
}

}  // namespace host
