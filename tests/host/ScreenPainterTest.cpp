// The frame number the demo paints into the top-left squares, read back from a texture.
#include "host/ScreenPainter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using host::ScreenPainter;

namespace {

constexpr uint32_t Width = ScreenPainter::MarkerBits * ScreenPainter::MarkerSquare;
constexpr uint32_t Height = ScreenPainter::MarkerSquare;

// BGRA texels with `frame` in the squares, as the painter draws it.
std::vector<uint8_t> marker(uint32_t frame) {
    std::vector<uint8_t> texels(size_t(Width) * Height * 4, 0);
    for (uint32_t y = 0; y < Height; ++y) {
        for (uint32_t x = 0; x < Width; ++x) {
            const bool set = (frame >> (x / ScreenPainter::MarkerSquare)) & 1;
            uint8_t* p = &texels[(size_t(y) * Width + x) * 4];
            p[0] = p[1] = p[2] = set ? 0xFF : 0x00;
        }
    }
    return texels;
}

}  // namespace

TEST(ScreenPainter, DecodesPaintedFramesButNotAScreenBeforeTheFirstPaint) {
    for (uint32_t painted : {1u, 2u, 600u, 0xFFFFFFu}) {
        uint32_t frame = 0;
        EXPECT_TRUE(ScreenPainter::decodeMarker(marker(painted).data(), Width, Height, frame));
        EXPECT_EQ(frame, painted);
    }
    // All black: nothing painted yet. Read as frame 0 it counted every frame up to the first
    // one received as missed.
    uint32_t frame = 7;
    EXPECT_FALSE(ScreenPainter::decodeMarker(marker(0).data(), Width, Height, frame));
    // Grey is no marker at all.
    std::vector<uint8_t> grey(size_t(Width) * Height * 4, 0x80);
    EXPECT_FALSE(ScreenPainter::decodeMarker(grey.data(), Width, Height, frame));
}
