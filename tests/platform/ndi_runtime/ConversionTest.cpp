/*
 * Compares the UYVY, RGB and audio sample conversions with reference formulas in double precision
 * or with values worked out by hand. The two range tests lay many colours out as one long row,
 * convert it in a single call and allow a worst channel error of 1. The smaller tests use rows or
 * planes with gaps between them, filled with marker values, to show that strides are followed and
 * padding is left alone. No state passes from one test to another.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/ndi_runtime/inprocess/AudioConversion.h"
#include "platform/ndi_runtime/inprocess/ColorConversion.h"

namespace {

using ndi_runtime::AudioConversion;
using ndi_runtime::ColorConversion;
using Order = ColorConversion::PixelOrder;

// BT.709 with video-range YCbCr, in double precision.
struct Rgb {
    int r, g, b;
};

// Clamps before rounding, so the result always lies in 0 to 255: -18.6 becomes 0 and 278.3 becomes
// 255.
int clamp255(double v) {
    return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, v))));
}

// Video range puts black at Y 16 and white at 235, 219 steps apart, and centres chroma on 128 with
// a span of 224. For Y = 126 with neutral chroma, 110 * 255 / 219 = 128.08, so all three channels
// are 128.
Rgb referenceRgb(int y, int cb, int cr) {
    const double yy = (y - 16) * 255.0 / 219.0;
    const double u = (cb - 128) * 255.0 / 224.0;
    const double v = (cr - 128) * 255.0 / 224.0;
    return {clamp255(yy + 1.5748 * v), clamp255(yy - 0.1873 * u - 0.4681 * v),
            clamp255(yy + 1.8556 * u)};
}

// The opposite direction, left unrounded so that the caller measures its error from the exact
// value. The luma weights add up to 1 and each chroma row to 0, so white gives Y = 235 and any
// grey gives 128 for both chroma values.
void referenceYcc(const Rgb& p, double* y, double* cb, double* cr) {
    *y = 16 + (0.2126 * p.r + 0.7152 * p.g + 0.0722 * p.b) * 219.0 / 255.0;
    *cb = 128 + (-0.1146 * p.r - 0.3854 * p.g + 0.5 * p.b) * 224.0 / 255.0;
    *cr = 128 + (0.5 * p.r - 0.4542 * p.g - 0.0458 * p.b) * 224.0 / 255.0;
}

TEST(ColorConversion, UyvyMatchesTheReferenceAcrossTheRange) {
    // Every combination of Y, Cb, Cr in steps of 3, one pixel pair each, in one long row.
    std::vector<uint8_t> uyvy;
    // Steps of 3 hit both 0 and 255, giving 86 values per component and 86 * 86 * 86 = 636056
    // pixel pairs.
    for (int y = 0; y < 256; y += 3) {
        for (int cb = 0; cb < 256; cb += 3) {
            for (int cr = 0; cr < 256; cr += 3) {
                // The bytes of a group are Cb, first Y, Cr, second Y. The second Y is 255 - y,
                // which never equals y, so mixing up the two pixels of a pair shows as an error.
                uyvy.insert(uyvy.end(), {static_cast<uint8_t>(cb), static_cast<uint8_t>(y),
                                         static_cast<uint8_t>(cr), static_cast<uint8_t>(255 - y)});
            }
        }
    }
    const int width = static_cast<int>(uyvy.size() / 2);
    for (Order order : {Order::BGR, Order::RGB}) {
        std::vector<uint8_t> out(static_cast<size_t>(width) * 4);
        // With a null alpha plane, every output pixel must come out opaque, as checked below.
        ColorConversion::uyvyToRgb(uyvy.data(), width * 2, nullptr, 0, out.data(), width * 4, width,
                                   1, order);
        // Index of red within a pixel; blue is then at 2 - r, and green is at 1 in both orders.
        const int r = order == Order::RGB ? 0 : 2;
        int worst = 0;
        for (int i = 0; i < width; ++i) {
            // Two pixels share a four-byte group and its chroma, without interpolation. Pixel 5
            // uses group 2, bytes 8 to 11, and takes its Y from byte 11.
            const uint8_t* group = &uyvy[static_cast<size_t>(i / 2) * 4];
            const Rgb want = referenceRgb(group[i % 2 ? 3 : 1], group[0], group[2]);
            const uint8_t* got = &out[static_cast<size_t>(i) * 4];
            worst = std::max({worst, std::abs(got[r] - want.r), std::abs(got[1] - want.g),
                              std::abs(got[2 - r] - want.b)});
            ASSERT_EQ(0xFF, got[3]);
        }
        EXPECT_LE(worst, 1);
    }
}

TEST(ColorConversion, AnchorColours) {
    struct Case {
        uint8_t y, cb, cr;
        Rgb rgb;
    };
    const Case cases[] = {
        {16, 128, 128, {0, 0, 0}},        {235, 128, 128, {255, 255, 255}},
        {126, 128, 128, {128, 128, 128}}, {0, 128, 128, {0, 0, 0}},  // below black clamps
        {255, 128, 128, {255, 255, 255}},
    };
    for (const auto& c : cases) {
        // Both pixels get the same Y, so checking the first one is enough. Y = 255 works out at
        // 278.3 and must clamp to 255.
        const uint8_t uyvy[4] = {c.cb, c.y, c.cr, c.y};
        uint8_t bgra[8];
        ColorConversion::uyvyToRgb(uyvy, 4, nullptr, 0, bgra, 8, 2, 1, Order::BGR);
        EXPECT_NEAR(c.rgb.b, bgra[0], 1) << int(c.y);
        EXPECT_NEAR(c.rgb.g, bgra[1], 1) << int(c.y);
        EXPECT_NEAR(c.rgb.r, bgra[2], 1) << int(c.y);
    }
}

// Three pixels need two whole UYVY groups, 8 bytes of the 12-byte source stride, and 12 bytes of
// the 16-byte RGB stride. Each row thus ends in 4 padding bytes.
TEST(ColorConversion, AlphaPlaneStridesAndOddWidths) {
    // Three pixels per row (an odd width), two rows with padded strides, and an alpha plane.
    const int width = 3, height = 2, srcStride = 12, alphaStride = 3, dstStride = 16;
    std::vector<uint8_t> uyvy(srcStride * height, 0xAB);
    for (int row = 0; row < height; ++row) {
        uint8_t* s = &uyvy[row * srcStride];
        // The final 99 is the Y of a fourth pixel outside the width. Using it for the third pixel
        // would give a grey of 97, which matches neither expected value.
        const uint8_t groups[8] = {128, 235, 128, 16, 128, row ? uint8_t(16) : uint8_t(235),
                                   128, 99};
        std::copy(groups, groups + 8, s);
    }
    const std::vector<uint8_t> alpha = {1, 2, 3, 4, 5, 6};
    std::vector<uint8_t> out(dstStride * height, 0xCD);
    ColorConversion::uyvyToRgb(uyvy.data(), srcStride, alpha.data(), alphaStride, out.data(),
                               dstStride, width, height, Order::RGB);
    for (int row = 0; row < height; ++row) {
        const uint8_t* d = &out[row * dstStride];
        EXPECT_EQ(255, d[0]);            // white
        EXPECT_EQ(0, d[4]);              // black
        EXPECT_EQ(row ? 0 : 255, d[8]);  // the lone last pixel uses its group's first Y
        for (int x = 0; x < width; ++x) {
            EXPECT_EQ(alpha[row * alphaStride + x], d[4 * x + 3]);
        }
        EXPECT_EQ(0xCD, d[12]);  // padding untouched
    }

    // And back: the odd last pixel forms a group with itself.
    std::vector<uint8_t> back(srcStride * height, 0xEE);
    ColorConversion::rgbToUyvy(out.data(), dstStride, back.data(), srcStride, width, height,
                               Order::RGB);
    EXPECT_EQ(235, back[1]);
    EXPECT_EQ(16, back[3]);
    EXPECT_EQ(235, back[5]);
    // The fourth Y repeats the third pixel's 235; the 99 of the original group was never carried
    // into the RGB data.
    EXPECT_EQ(235, back[7]);
    // Row 1 starts at byte 12, and its third pixel was black, hence 16.
    EXPECT_EQ(16, back[srcStride + 5]);
    EXPECT_EQ(0xEE, back[8]);  // padding untouched
}

TEST(ColorConversion, RgbToUyvyMatchesTheReference) {
    std::vector<uint8_t> bgrx;
    std::vector<Rgb> colours;
    // Steps of 15 give 18 values per channel, both ends included: 5832 colours and 11664 pixels.
    for (int r = 0; r < 256; r += 15) {
        for (int g = 0; g < 256; g += 15) {
            for (int b = 0; b < 256; b += 15) {
                colours.push_back({r, g, b});
                // Both pixels of a pair the same colour, so the chroma average is that colour's.
                for (int k = 0; k < 2; ++k) {
                    bgrx.insert(bgrx.end(), {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                             static_cast<uint8_t>(r), 0});
                }
            }
        }
    }
    const int width = static_cast<int>(colours.size() * 2);
    std::vector<uint8_t> uyvy(static_cast<size_t>(width) * 2);
    ColorConversion::rgbToUyvy(bgrx.data(), width * 4, uyvy.data(), width * 2, width, 1,
                               Order::BGR);
    int worst = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
        double y, cb, cr;
        referenceYcc(colours[i], &y, &cb, &cr);
        const uint8_t* g = &uyvy[i * 4];
        // Each difference is rounded before it is compared, so an error just under 1.5 still
        // counts as 1. Both Y bytes are held against the same reference, as the two pixels are
        // equal.
        worst = std::max({worst, static_cast<int>(std::lround(std::fabs(g[0] - cb))),
                          static_cast<int>(std::lround(std::fabs(g[1] - y))),
                          static_cast<int>(std::lround(std::fabs(g[2] - cr))),
                          static_cast<int>(std::lround(std::fabs(g[3] - y)))});
    }
    EXPECT_LE(worst, 1);
}

// Bytes 0 and 2 of each four-byte pixel trade places, so one routine serves for both directions
// between RGB and BGR order.
TEST(ColorConversion, SwapKeepsGreenAndAlpha) {
    const uint8_t in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[8] = {};
    ColorConversion::swapRedBlue(in, 8, out, 8, 2, 1);
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8}), std::vector<uint8_t>(out, out + 8));
}

TEST(AudioConversion, StridedPlanesInterleaveAndBack) {
    // Two channels of three samples, planes five floats apart.
    const float planar[10] = {0.0f, 0.5f, -0.5f, 99, 99, 1.0f, -1.0f, 0.25f, 99, 99};
    int16_t interleaved[6] = {};
    AudioConversion::planarFloatToInterleaved16(planar, 5, 2, 3, 0, interleaved);
    // Full scale is 32767 and halves round away from zero: 0.5 gives 16383.5, stored as 16384, and
    // -1.0 gives -32767, not -32768. A 99 read from the gap between the planes would upset these
    // values.
    EXPECT_EQ((std::vector<int16_t>{0, 32767, 16384, -32767, -16384, 8192}),
              std::vector<int16_t>(interleaved, interleaved + 6));

    float back[10] = {};
    AudioConversion::interleaved16ToPlanarFloat(interleaved, 2, 3, 0, back, 5);
    for (int c = 0; c < 2; ++c) {
        for (int s = 0; s < 3; ++s) {
            // Allows one 16-bit step for the rounding: 0.5 was stored as 16384, and 16384 / 32767
            // is about 0.500015.
            EXPECT_NEAR(planar[c * 5 + s], back[c * 5 + s], 1.0 / 32767);
        }
    }
    EXPECT_EQ(0.0f, back[3]);  // between the planes: untouched
}

}  // namespace
