#pragma once

#include <cstdint>

namespace ndi_runtime {

// Pixel format conversions between 4:2:2 UYVY (BT.709, video range) and 8-bit RGB with four
// bytes per pixel. Integer fixed point, written so that the compiler vectorises the row loops.
// Strides are in bytes; the source and destination never overlap.
class ColorConversion {
public:
    // Byte order of a four-byte pixel.
    enum class PixelOrder { BGR, RGB };

    // UYVY to BGRA/RGBA. `alpha` is an optional plane of one byte per pixel (UYVA); without it
    // the fourth byte is 0xFF. An odd width uses the last pair's first pixel.
    static void uyvyToRgb(const uint8_t* src, int srcStride, const uint8_t* alpha, int alphaStride,
                          uint8_t* dst, int dstStride, int width, int height, PixelOrder order);

    // BGRX/RGBX (the fourth byte ignored) to UYVY; chroma from the average of each pixel pair.
    // An odd width repeats its last pixel.
    static void rgbToUyvy(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride, int width,
                          int height, PixelOrder order);

    // Swaps the first and third byte of every pixel (BGRA <-> RGBA), keeping the fourth.
    static void swapRedBlue(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                            int width, int height);

    // Copies `rowBytes` of every row.
    static void copyRows(const uint8_t* src, int srcStride, uint8_t* dst, int dstStride,
                         int rowBytes, int height);
};

}  // namespace ndi_runtime
