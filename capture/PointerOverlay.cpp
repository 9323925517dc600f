#include "capture/PointerOverlay.h"

#include <algorithm>
#include <cstring>

using korvel::display::Pointer;
using korvel::display::PointerBlend;

void PointerOverlay::update(const Pointer& next) {
    const bool newShape = !hasShape || next.shape.serial != pointer.shape.serial;
    pointer = next;
    if (newShape) {
        hasShape = false;
        const size_t bytes = static_cast<size_t>(next.shape.pitch) * next.shape.height;
        if (next.shape.pixels && next.shape.pitch >= next.shape.width * 4 && bytes > 0) {
            if (shape.size() < bytes) {
                shape.resize(bytes);
            }
            std::memcpy(shape.data(), next.shape.pixels, bytes);
            hasShape = true;
        }
    }
    pointer.shape.pixels = hasShape ? shape.data() : nullptr;
}

void PointerOverlay::forget() {
    pointer = Pointer();
    hasShape = false;
}

void PointerOverlay::draw(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride) const {
    if (!pointer.visible || !hasShape) {
        return;
    }
    const korvel::display::PointerShape& s = pointer.shape;
    // The part of the shape that lies on the frame.
    const int64_t firstX = std::max<int64_t>(0, -static_cast<int64_t>(pointer.left));
    const int64_t firstY = std::max<int64_t>(0, -static_cast<int64_t>(pointer.top));
    const int64_t endX = std::min<int64_t>(
        s.width, static_cast<int64_t>(width) - static_cast<int64_t>(pointer.left));
    const int64_t endY = std::min<int64_t>(
        s.height, static_cast<int64_t>(height) - static_cast<int64_t>(pointer.top));
    for (int64_t y = firstY; y < endY; ++y) {
        const uint8_t* from = s.pixels + static_cast<size_t>(y) * s.pitch;
        uint8_t* row = pixels + static_cast<size_t>(pointer.top + y) * stride;
        for (int64_t x = firstX; x < endX; ++x) {
            const uint8_t* p = from + x * 4;
            uint8_t* q = row + static_cast<size_t>(pointer.left + x) * 4;
            const unsigned alpha = p[3];
            for (int c = 0; c < 3; ++c) {
                if (s.blend == PointerBlend::Alpha) {
                    const unsigned blended = p[c] + (q[c] * (255u - alpha) + 127u) / 255u;
                    q[c] = static_cast<uint8_t>(std::min(blended, 255u));
                } else if (alpha == 0) {
                    q[c] = p[c];
                } else {
                    q[c] ^= p[c];
                }
            }
        }
    }
}
