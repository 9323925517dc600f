#pragma once

#include <cstdint>

#include "platform/display/DisplayTypes.h"

// Copies a captured image into a frame to send: turned upright, and opaque (receivers that
// blend read the fourth byte as alpha, which desktop images leave 0 or undefined).
class UprightCopy {
public:
    // The frame's size once the image is turned by `rotation`.
    static uint32_t width(uint32_t imageWidth, uint32_t imageHeight,
                          korvel::display::Rotation rotation);
    static uint32_t height(uint32_t imageWidth, uint32_t imageHeight,
                           korvel::display::Rotation rotation);
    // Bytes per row of the frame: an unturned image keeps its row pitch (padding included, so
    // the frame can be sent with it as its line stride); a turned one is packed.
    static uint32_t stride(uint32_t imageWidth, uint32_t imageHeight, uint32_t rowPitch,
                           korvel::display::Rotation rotation);

    // Copies `source` (4-byte pixels, `sourcePitch` bytes per row) into `target` (rows of
    // stride() bytes), turned by `rotation`, every pixel's fourth byte 255. The bytes past an
    // unturned image's pixels come along as they are.
    static void copy(const uint8_t* source, uint32_t sourcePitch, uint32_t imageWidth,
                     uint32_t imageHeight, korvel::display::Rotation rotation, uint8_t* target,
                     uint32_t targetStride);
};
