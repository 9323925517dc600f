#include "capture/UprightCopy.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

using korvel::display::Rotation;

namespace {

constexpr uint32_t Opaque = 0xFF000000u;
// Turned images are copied in tiles that stay in the cache on both sides.
constexpr uint32_t Tile = 32;
// Frames of this size or more (3840x2160 is 33 MB) are written past the caches.
constexpr size_t StreamedBytes = 16u << 20;

bool sideways(Rotation rotation) {
    return rotation == Rotation::Clockwise90 || rotation == Rotation::Clockwise270;
}

uint32_t load(const uint8_t* pixel) {
    uint32_t value;
    std::memcpy(&value, pixel, 4);
    return value;
}

void opaqueRow(const uint8_t* source, uint8_t* target, uint32_t pixels, bool stream) {
    uint32_t x = 0;
#if defined(__SSE2__)
    // Four pixels at a time: as fast as a plain copy of the row. Frames larger than the
    // caches go straight to memory, as a copy of that size does, without being read first.
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(Opaque));
    if (stream) {
        for (; x < pixels && (reinterpret_cast<uintptr_t>(target + x * 4) & 15) != 0; ++x) {
            const uint32_t value = load(source + x * 4) | Opaque;
            std::memcpy(target + x * 4, &value, 4);
        }
        for (; x + 4 <= pixels; x += 4) {
            const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x * 4));
            _mm_stream_si128(reinterpret_cast<__m128i*>(target + x * 4),
                             _mm_or_si128(four, opaque));
        }
    }
    for (; x + 4 <= pixels; x += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + x * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(target + x * 4), _mm_or_si128(four, opaque));
    }
#else
    (void)stream;
#endif
    for (; x < pixels; ++x) {
        const uint32_t value = load(source + x * 4) | Opaque;
        std::memcpy(target + x * 4, &value, 4);
    }
}

}  // namespace

uint32_t UprightCopy::width(uint32_t imageWidth, uint32_t imageHeight, Rotation rotation) {
    return sideways(rotation) ? imageHeight : imageWidth;
}

uint32_t UprightCopy::height(uint32_t imageWidth, uint32_t imageHeight, Rotation rotation) {
    return sideways(rotation) ? imageWidth : imageHeight;
}

uint32_t UprightCopy::stride(uint32_t imageWidth, uint32_t imageHeight, uint32_t rowPitch,
                             Rotation rotation) {
    return rotation == Rotation::None ? rowPitch : width(imageWidth, imageHeight, rotation) * 4;
}

void UprightCopy::copy(const uint8_t* source, uint32_t sourcePitch, uint32_t imageWidth,
                       uint32_t imageHeight, Rotation rotation, uint8_t* target,
                       uint32_t targetStride) {
    const uint32_t rowBytes = imageWidth * 4;
    if (rotation == Rotation::None) {
        const bool stream = static_cast<size_t>(targetStride) * imageHeight >= StreamedBytes;
        for (uint32_t y = 0; y < imageHeight; ++y) {
            const uint8_t* from = source + static_cast<size_t>(y) * sourcePitch;
            uint8_t* to = target + static_cast<size_t>(y) * targetStride;
            opaqueRow(from, to, imageWidth, stream);
            if (sourcePitch > rowBytes && targetStride >= sourcePitch) {
                std::memcpy(to + rowBytes, from + rowBytes, sourcePitch - rowBytes);
            }
        }
#if defined(__SSE2__)
        if (stream) {
            _mm_sfence();  // the streamed stores are seen before the frame is committed
        }
#endif
        return;
    }
    if (rotation == Rotation::Clockwise180) {
        for (uint32_t y = 0; y < imageHeight; ++y) {
            const uint8_t* from = source + static_cast<size_t>(imageHeight - 1 - y) * sourcePitch;
            uint8_t* to = target + static_cast<size_t>(y) * targetStride;
            for (uint32_t x = 0; x < imageWidth; ++x) {
                const uint32_t value = load(from + (imageWidth - 1 - x) * 4) | Opaque;
                std::memcpy(to + x * 4, &value, 4);
            }
        }
        return;
    }
    // Turned a quarter: the upright frame is imageHeight wide and imageWidth high. Clockwise,
    // the image's left column becomes the top row read from the bottom up; anticlockwise
    // (270), its right column becomes the top row read from the top down.
    const uint32_t frameWidth = imageHeight;
    const uint32_t frameHeight = imageWidth;
    const bool clockwise = rotation == Rotation::Clockwise90;
    for (uint32_t tileY = 0; tileY < frameHeight; tileY += Tile) {
        const uint32_t endY = std::min(tileY + Tile, frameHeight);
        for (uint32_t tileX = 0; tileX < frameWidth; tileX += Tile) {
            const uint32_t endX = std::min(tileX + Tile, frameWidth);
            for (uint32_t y = tileY; y < endY; ++y) {
                uint8_t* to = target + static_cast<size_t>(y) * targetStride;
                const uint32_t sourceX = clockwise ? y : imageWidth - 1 - y;
                for (uint32_t x = tileX; x < endX; ++x) {
                    const uint32_t sourceY = clockwise ? imageHeight - 1 - x : x;
                    const uint32_t value =
                        load(source + static_cast<size_t>(sourceY) * sourcePitch + sourceX * 4) |
                        Opaque;
                    std::memcpy(to + x * 4, &value, 4);
                }
            }
        }
    }
}
