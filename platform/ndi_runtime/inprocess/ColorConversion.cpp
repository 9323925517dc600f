/*
 * Converts images between UYVY and four-byte RGB in integer arithmetic, and also swaps red with
 * blue or copies rows. The public functions choose between an AVX2 and a baseline build of the
 * same image loops, which walk the rows by stride and call one row kernel for each. The UYVY
 * kernels work on pixel pairs, so an odd last column is finished afterwards by running the kernel
 * on a single pair. The only state is the cached result of the processor check.
 */
#include "platform/ndi_runtime/inprocess/ColorConversion.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace ndi_runtime {

namespace {

// BT.709 video range, scaled by 2^14.
constexpr int Shift = 14;
// Added before the right shift, this turns rounding down into rounding to nearest.
constexpr int Half = 1 << (Shift - 1);
// Together with 8-bit samples these factors keep the sums below about 9 million in size, so 32-bit
// integers cannot overflow.
constexpr int KY = 19077;   // 255 / 219
constexpr int KRV = 29372;  // 1.5748 * 255 / 224
constexpr int KGU = 3494;   // 0.1873 * 255 / 224
constexpr int KGV = 8731;   // 0.4681 * 255 / 224
constexpr int KBU = 34610;  // 1.8556 * 255 / 224

// The three luma factors add up to 14072, which scales white (255) to 219 and so to a luma of 235.
constexpr int YR = 2992;  // 0.2126 * 219 / 255
constexpr int YG = 10064;
constexpr int YB = 1016;
// The U factors add up to exactly 0, and so do the V factors. Grey therefore gives a chroma of
// exactly 128; changing one factor alone would tint greys.
constexpr int UR = -1649;  // -0.1146 * 224 / 255
constexpr int UG = -5547;
constexpr int UB = 7196;
constexpr int VR = 7196;
constexpr int VG = -6536;
constexpr int VB = -660;

// UYVY can hold combinations that lie outside RGB. Without the clamp such a value would spill into
// the neighbouring bytes when the pixel is packed.
inline uint32_t clampByte(int v) {
    return static_cast<uint32_t>(std::min(std::max(v, 0), 255));
}

// Pixels are handled as little-endian 32-bit words (byte 0 lowest) so that the loops vectorise
// as plain lanes. R is the byte index of red; blue is at 2 - R.
template <int R>
inline __attribute__((always_inline)) uint32_t packPixel(uint32_t r, uint32_t g, uint32_t b,
                                                         uint32_t a) {
    // Each channel must already be within 0 to 255, since nothing is masked here. With R = 0 red
    // goes to byte 0 and blue to byte 2, with R = 2 the other way round.
    return (r << (8 * R)) | (g << 8) | (b << (8 * (2 - R))) | (a << 24);
}

// Each four-byte group U, Y0, V, Y1 becomes two pixels that share U and V. `Alpha` is a template
// parameter so that the choice costs nothing inside the loop; when it is false, `alpha` is never
// read and may be null.
template <int R, bool Alpha>
inline __attribute__((always_inline)) void uyvyRowToRgb(const uint8_t* __restrict src,
                                                        const uint8_t* __restrict alpha,
                                                        uint8_t* __restrict dst, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        uint32_t w;
        // memcpy reads the word at any alignment, which a cast pointer would not allow.
        std::memcpy(&w, src + 4 * i, 4);
        const int u = static_cast<int>(w & 0xFF) - 128;
        // Half is added here once and serves all three channels. Y = 235 with neutral chroma gives
        // (219 * 19077 + 8192) >> 14 = 255, and Y = 16 gives 0.
        const int y0 = (static_cast<int>((w >> 8) & 0xFF) - 16) * KY + Half;
        const int v = static_cast<int>((w >> 16) & 0xFF) - 128;
        const int y1 = (static_cast<int>(w >> 24) - 16) * KY + Half;
        const int rv = KRV * v;
        const int guv = -KGU * u - KGV * v;
        const int bu = KBU * u;
        const uint32_t a0 = Alpha ? alpha[2 * i] : 0xFFu;
        const uint32_t a1 = Alpha ? alpha[2 * i + 1] : 0xFFu;
        // The sums can be negative, so the shift has to keep the sign for the clamp to end at 0.
        const uint32_t p0 =
            packPixel<R>(clampByte((y0 + rv) >> Shift), clampByte((y0 + guv) >> Shift),
                         clampByte((y0 + bu) >> Shift), a0);
        const uint32_t p1 =
            packPixel<R>(clampByte((y1 + rv) >> Shift), clampByte((y1 + guv) >> Shift),
                         clampByte((y1 + bu) >> Shift), a1);
        std::memcpy(dst + 8 * i, &p0, 4);
        std::memcpy(dst + 8 * i + 4, &p1, 4);
    }
}

// Two pixels (8 bytes) become one group (4 bytes): each keeps its own luma, while chroma is
// shared. The fourth byte of a pixel is not used.
template <int R>
inline __attribute__((always_inline)) void rgbRowToUyvy(const uint8_t* __restrict src,
                                                        uint8_t* __restrict dst, int pairs) {
    constexpr int B = 2 - R;
    for (int i = 0; i < pairs; ++i) {
        uint32_t w0, w1;
        std::memcpy(&w0, src + 8 * i, 4);
        std::memcpy(&w1, src + 8 * i + 4, 4);
        const int r0 = static_cast<int>((w0 >> (8 * R)) & 0xFF);
        const int g0 = static_cast<int>((w0 >> 8) & 0xFF);
        const int b0 = static_cast<int>((w0 >> (8 * B)) & 0xFF);
        const int r1 = static_cast<int>((w1 >> (8 * R)) & 0xFF);
        const int g1 = static_cast<int>((w1 >> 8) & 0xFF);
        const int b1 = static_cast<int>((w1 >> (8 * B)) & 0xFF);
        // No clamp is needed: the factors are positive and the result stays within 16 to 235.
        const uint32_t y0 =
            static_cast<uint32_t>(16 + ((YR * r0 + YG * g0 + YB * b0 + Half) >> Shift));
        const uint32_t y1 =
            static_cast<uint32_t>(16 + ((YR * r1 + YG * g1 + YB * b1 + Half) >> Shift));
        // Chroma works on the sums of both pixels. Halving them is left to one extra bit of shift,
        // with 1 << Shift as the matching rounding term, so precision is not lost to an early
        // division. Two pure red pixels give r = 510, hence U = 102 and V = 240, with a luma of 63
        // each.
        const int r = r0 + r1, g = g0 + g1, b = b0 + b1;
        const uint32_t u =
            clampByte(128 + ((UR * r + UG * g + UB * b + (1 << Shift)) >> (Shift + 1)));
        const uint32_t v =
            clampByte(128 + ((VR * r + VG * g + VB * b + (1 << Shift)) >> (Shift + 1)));
        const uint32_t out = u | (y0 << 8) | (v << 16) | (y1 << 24);
        std::memcpy(dst + 4 * i, &out, 4);
    }
}

inline __attribute__((always_inline)) void swapRow(const uint8_t* __restrict src,
                                                   uint8_t* __restrict dst, int width) {
    for (int i = 0; i < width; ++i) {
        uint32_t w;
        std::memcpy(&w, src + 4 * i, 4);
        // Bytes 1 and 3 stay in place while bytes 0 and 2 change places: 0x44332211 becomes
        // 0x44112233. Applied twice it gives the original word, so one kernel serves both
        // directions.
        w = (w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16);
        std::memcpy(dst + 4 * i, &w, 4);
    }
}

// Whole images, compiled twice: once for the baseline instruction set and once for AVX2
// (its 32-bit multiplies and min/max make the fixed-point loops several times faster).
#define KORVEL_IMAGE_KERNELS(SUFFIX, TARGET)                                                      \
    TARGET void uyvyImage##SUFFIX(const uint8_t* src, int srcStride, const uint8_t* alpha,        \
                                  int alphaStride, uint8_t* dst, int dstStride, int pairs,        \
                                  int height, bool rgb) {                                         \
        for (int row = 0; row < height; ++row) {                                                  \
            const uint8_t* s = src + static_cast<ptrdiff_t>(row) * srcStride;                     \
            uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dstStride;                           \
            if (alpha) {                                                                          \
                const uint8_t* a = alpha + static_cast<ptrdiff_t>(row) * alphaStride;             \
                rgb ? uyvyRowToRgb<0, true>(s, a, d, pairs)                                       \
                    : uyvyRowToRgb<2, true>(s, a, d, pairs);                                      \
            } else {                                                                              \
                rgb ? uyvyRowToRgb<0, false>(s, nullptr, d, pairs)                                \
                    : uyvyRowToRgb<2, false>(s, nullptr, d, pairs);                               \
            }                                                                                     \
        }                                                                                         \
    }                                                                                             \
    TARGET void rgbImage##SUFFIX(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,  \
                                 int pairs, int height, bool rgb) {                               \
        for (int row = 0; row < height; ++row) {                                                  \
            const uint8_t* s = src + static_cast<ptrdiff_t>(row) * srcStride;                     \
            uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dstStride;                           \
            rgb ? rgbRowToUyvy<0>(s, d, pairs) : rgbRowToUyvy<2>(s, d, pairs);                    \
        }                                                                                         \
    }                                                                                             \
    TARGET void swapImage##SUFFIX(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, \
                                  int width, int height) {                                        \
        for (int row = 0; row < height; ++row) {                                                  \
            swapRow(src + static_cast<ptrdiff_t>(row) * srcStride,                                \
                    dst + static_cast<ptrdiff_t>(row) * dstStride, width);                        \
        }                                                                                         \
    }

// The row kernels are forced inline so that each build of the image loops compiles them for its
// own instruction set. An ordinary call from the AVX2 build would run baseline code.
KORVEL_IMAGE_KERNELS(Baseline, )
#if defined(__x86_64__)
KORVEL_IMAGE_KERNELS(Avx2, __attribute__((target("avx2"))))
#endif

bool haveAvx2() {
#if defined(__x86_64__)
    // A static local is initialised once, even with several threads, so the processor is queried a
    // single time.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

}  // namespace

void ColorConversion::uyvyToRgb(const uint8_t* src, int srcStride, const uint8_t* alpha,
                                int alphaStride, uint8_t* dst, int dstStride, int width, int height,
                                PixelOrder order) {
    // A width of 5 gives 2 pairs and leaves one pixel for the loop at the end; a width of 1 gives
    // no pairs and only that loop does work.
    const int pairs = width / 2;
    const bool rgb = order == PixelOrder::RGB;
#if defined(__x86_64__)
    // The AVX2 build may only run behind this check, as its instructions would fault on a
    // processor without them.
    if (haveAvx2()) {
        uyvyImageAvx2(src, srcStride, alpha, alphaStride, dst, dstStride, pairs, height, rgb);
    } else
#endif
    {
        uyvyImageBaseline(src, srcStride, alpha, alphaStride, dst, dstStride, pairs, height, rgb);
    }
    if (width % 2 == 0) {
        return;
    }
    // The last pixel of an odd row has a group of its own: convert the group, keep one pixel.
    for (int row = 0; row < height; ++row) {
        // For a width of 5 the last group starts at source byte 8 and its pixel goes to
        // destination byte 16.
        const uint8_t* s = src + static_cast<ptrdiff_t>(row) * srcStride + 4 * pairs;
        uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dstStride + 4 * (width - 1);
        // The second value is filler for the pixel that is thrown away. Using 0xFF when there is
        // no plane lets the alpha kernel serve both cases.
        const uint8_t a[2] = {
            alpha ? alpha[static_cast<ptrdiff_t>(row) * alphaStride + width - 1] : uint8_t{0xFF},
            0xFF};
        // The kernel writes 8 bytes. Written straight to the row, the second pixel would land 4
        // bytes past its end.
        uint8_t pair[8];
        rgb ? uyvyRowToRgb<0, true>(s, a, pair, 1) : uyvyRowToRgb<2, true>(s, a, pair, 1);
        std::memcpy(d, pair, 4);
    }
}

void ColorConversion::rgbToUyvy(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                                int width, int height, PixelOrder order) {
    const int pairs = width / 2;
    const bool rgb = order == PixelOrder::RGB;
#if defined(__x86_64__)
    if (haveAvx2()) {
        rgbImageAvx2(src, srcStride, dst, dstStride, pairs, height, rgb);
    } else
#endif
    {
        rgbImageBaseline(src, srcStride, dst, dstStride, pairs, height, rgb);
    }
    if (width % 2 == 0) {
        return;
    }
    // An odd row ends in a group whose second pixel repeats the last one.
    for (int row = 0; row < height; ++row) {
        // For a width of 5, source byte 16 feeds the group at destination byte 8, so the
        // destination row must have room for 12 bytes. With both pixels equal, the averaged chroma
        // is that of the last pixel alone.
        const uint8_t* s = src + static_cast<ptrdiff_t>(row) * srcStride + 4 * (width - 1);
        uint8_t* d = dst + static_cast<ptrdiff_t>(row) * dstStride + 4 * pairs;
        uint8_t pair[8];
        std::memcpy(pair, s, 4);
        std::memcpy(pair + 4, s, 4);
        rgb ? rgbRowToUyvy<0>(pair, d, 1) : rgbRowToUyvy<2>(pair, d, 1);
    }
}

// Pixels are independent here, so an odd width needs no extra step.
void ColorConversion::swapRedBlue(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                                  int width, int height) {
#if defined(__x86_64__)
    if (haveAvx2()) {
        swapImageAvx2(src, srcStride, dst, dstStride, width, height);
        return;
    }
#endif
    swapImageBaseline(src, srcStride, dst, dstStride, width, height);
}

void ColorConversion::copyRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                               int rowBytes, int height) {
    // One copy is possible only when neither side has padding. Otherwise just `rowBytes` of each
    // row are touched, which leaves the destination's padding alone and reads nothing after the
    // last row's pixels.
    if (srcStride == dstStride && srcStride == rowBytes) {
        std::memcpy(dst, src, static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
        return;
    }
    for (int row = 0; row < height; ++row) {
        // The row offset is widened before the multiplication, so a large image does not overflow
        // an int.
        std::memcpy(dst + static_cast<ptrdiff_t>(row) * dstStride,
                    src + static_cast<ptrdiff_t>(row) * srcStride, static_cast<size_t>(rowBytes));
    }
}

}  // namespace ndi_runtime
