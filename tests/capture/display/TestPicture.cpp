/*
 * Computes a four-byte-per-pixel picture from position and seed alone, so equal arguments give
 * equal bytes.
 */
#include "tests/capture/display/TestPicture.h"

#include <cstddef>

std::vector<uint8_t> testPicture(int width, int height, uint8_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(static_cast<size_t>(y) * width + x) * 4];
            // Wraps modulo 256: x = 250 with seed 10 stores 4.
            p[0] = static_cast<uint8_t>(x + seed);
            p[1] = static_cast<uint8_t>(y + 2 * seed);
            p[2] = static_cast<uint8_t>(x * y + seed);
            p[3] = 0;
        }
    }
    return pixels;
}
