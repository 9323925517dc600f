/*
 * Chooses the pixel layout a receiver gets for a sent frame and produces it in pooled memory.
 * deliveredFourCC picks the target from the colour format and the sent FourCC, and convert asks
 * deliversAsSent whether that target needs pixel work: if not, it copies the frame whole,
 * otherwise it runs one ColorConversion loop. The stride and size helpers define the plane layout
 * that both paths rely on. No state is kept between calls; the returned lease holds the pixels.
 */
#include "platform/ndi_runtime/inprocess/FrameConversion.h"

#include <cstring>

#include "platform/ndi_runtime/inprocess/ColorConversion.h"

namespace ndi_runtime {

namespace {

bool isRgb32(NDIlib_FourCC_video_type_e f) {
    return f == NDIlib_FourCC_video_type_BGRA || f == NDIlib_FourCC_video_type_BGRX ||
           f == NDIlib_FourCC_video_type_RGBA || f == NDIlib_FourCC_video_type_RGBX;
}

bool isBgrOrder(NDIlib_FourCC_video_type_e f) {
    return f == NDIlib_FourCC_video_type_BGRA || f == NDIlib_FourCC_video_type_BGRX;
}

// Every FourCC outside the BGR pair counts as RGB, UYVY included, so pass the RGB side of a
// conversion.
ColorConversion::PixelOrder orderOf(NDIlib_FourCC_video_type_e f) {
    return isBgrOrder(f) ? ColorConversion::PixelOrder::BGR : ColorConversion::PixelOrder::RGB;
}

}  // namespace

int FrameConversion::defaultStride(NDIlib_FourCC_video_type_e fourCC, int xres) {
    switch (fourCC) {
        case NDIlib_FourCC_video_type_UYVY:
        case NDIlib_FourCC_video_type_UYVA:
            // Two pixels share four bytes, so an odd width rounds up to a whole pair: xres 5 gives
            // 12 bytes.
            return ((xres + 1) / 2) * 4;
        case NDIlib_FourCC_video_type_P216:
        case NDIlib_FourCC_video_type_PA16:
            return xres * 2;
        case NDIlib_FourCC_video_type_YV12:
        case NDIlib_FourCC_video_type_I420:
        case NDIlib_FourCC_video_type_NV12:
            return xres;
        default:
            return xres * 4;
    }
}

size_t FrameConversion::dataSize(NDIlib_FourCC_video_type_e fourCC, int lineStride, int xres,
                                 int yres) {
    // Widened before multiplying, so a large frame does not overflow int.
    const size_t plane = static_cast<size_t>(lineStride) * static_cast<size_t>(yres);
    switch (fourCC) {
        case NDIlib_FourCC_video_type_UYVA:
            // The alpha plane is packed at xres bytes per row, whatever the line stride: 1920x1080
            // at stride 3840 takes 4147200 + 2073600 = 6220800 bytes.
            return plane + static_cast<size_t>(xres) * static_cast<size_t>(yres);
        case NDIlib_FourCC_video_type_P216:
            return plane * 2;
        case NDIlib_FourCC_video_type_PA16:
            return plane * 3;
        case NDIlib_FourCC_video_type_YV12:
        case NDIlib_FourCC_video_type_I420:
        case NDIlib_FourCC_video_type_NV12:
            // The 4:2:0 chroma adds half the luma size: 1920x1080 at stride 1920 takes 2073600 +
            // 1036800 bytes.
            return plane + plane / 2;
        default:
            return plane;
    }
}

bool FrameConversion::hasAlpha(NDIlib_FourCC_video_type_e fourCC) {
    return fourCC == NDIlib_FourCC_video_type_BGRA || fourCC == NDIlib_FourCC_video_type_RGBA ||
           fourCC == NDIlib_FourCC_video_type_UYVA || fourCC == NDIlib_FourCC_video_type_PA16;
}

NDIlib_FourCC_video_type_e FrameConversion::deliveredFourCC(int colorFormat,
                                                            NDIlib_FourCC_video_type_e sent) {
    const bool convertible = sent == NDIlib_FourCC_video_type_UYVY ||
                             sent == NDIlib_FourCC_video_type_UYVA || isRgb32(sent);
    if (!convertible) {
        return sent;
    }
    // Alpha decides between the two formats of a colour format's pair, so transparency is not
    // lost: under UYVY_BGRA, a sent UYVA becomes BGRA while a sent BGRX becomes UYVY.
    const bool alpha = hasAlpha(sent);
    switch (colorFormat) {
        case NDIlib_recv_color_format_BGRX_BGRA:
            return alpha ? NDIlib_FourCC_video_type_BGRA : NDIlib_FourCC_video_type_BGRX;
        case NDIlib_recv_color_format_UYVY_BGRA:
            return alpha ? NDIlib_FourCC_video_type_BGRA : NDIlib_FourCC_video_type_UYVY;
        case NDIlib_recv_color_format_RGBX_RGBA:
            return alpha ? NDIlib_FourCC_video_type_RGBA : NDIlib_FourCC_video_type_RGBX;
        case NDIlib_recv_color_format_UYVY_RGBA:
            return alpha ? NDIlib_FourCC_video_type_RGBA : NDIlib_FourCC_video_type_UYVY;
        default:
            // Fastest, best and values of no meaning: as sent.
            return sent;
    }
}

bool FrameConversion::deliversAsSent(NDIlib_FourCC_video_type_e sent,
                                     NDIlib_FourCC_video_type_e target) {
    const bool fromUyvy =
        sent == NDIlib_FourCC_video_type_UYVY || sent == NDIlib_FourCC_video_type_UYVA;
    // These are the only conversions convert has. Any other pair, such as P216 to BGRA, counts as
    // sent, so convert never reaches a pixel loop that cannot read the source.
    const bool converts = (isRgb32(sent) && isRgb32(target)) || (fromUyvy && isRgb32(target)) ||
                          (isRgb32(sent) && target == NDIlib_FourCC_video_type_UYVY);
    return target == sent || !converts;
}

FrameConversion::Converted FrameConversion::convert(const NDIlib_video_frame_v2_t& frame,
                                                    NDIlib_FourCC_video_type_e target,
                                                    FramePool& pool) {
    const NDIlib_FourCC_video_type_e sent = frame.FourCC;
    const int w = frame.xres;
    const int h = frame.yres;
    const int stride = frame.line_stride_in_bytes;
    const bool fromUyvy =
        sent == NDIlib_FourCC_video_type_UYVY || sent == NDIlib_FourCC_video_type_UYVA;
    Converted out;
    if (deliversAsSent(sent, target)) {
        // As sent: a copy.
        const size_t size = dataSize(sent, stride, w, h);
        out.pixels = pool.acquire(size);
        std::memcpy(out.pixels.data(), frame.p_data, size);
        out.lineStride = stride;
        return out;
    }
    // Converted rows use the target's own stride and drop source padding: a UYVY frame 5 pixels
    // wide becomes BGRX rows of 20 bytes.
    out.lineStride = defaultStride(target, w);
    out.pixels = pool.acquire(dataSize(target, out.lineStride, w, h));
    uint8_t* const pixels = out.pixels.data();
    if (isRgb32(sent) && isRgb32(target)) {
        // BGRA and BGRX differ only in what the fourth byte means, so equal byte order needs no
        // pixel work, just a copy between strides.
        if (isBgrOrder(sent) == isBgrOrder(target)) {
            ColorConversion::copyRows(frame.p_data, stride, pixels, out.lineStride, w * 4, h);
        } else {
            ColorConversion::swapRedBlue(frame.p_data, stride, pixels, out.lineStride, w, h);
        }
    } else if (fromUyvy) {
        // The alpha plane starts right after the last UYVY row, with rows w bytes apart, as
        // dataSize counts it.
        const uint8_t* alpha = sent == NDIlib_FourCC_video_type_UYVA
                                   ? frame.p_data + static_cast<size_t>(stride) * h
                                   : nullptr;
        ColorConversion::uyvyToRgb(frame.p_data, stride, alpha, w, pixels, out.lineStride, w, h,
                                   orderOf(target));
    } else {
        // Only RGB to UYVY is left here. The byte order comes from the source, because the UYVY
        // target has none.
        ColorConversion::rgbToUyvy(frame.p_data, stride, pixels, out.lineStride, w, h,
                                   orderOf(sent));
    }
    return out;
}

}  // namespace ndi_runtime
