/*
 * Copies the mouse pointer's shape and blends it into frames of 4-byte pixels. update() sets the
 * state that both drawing paths read, and onFrame() clips the shape to the frame for them.
 * drawInPlace() saves the rectangle it is about to paint and then calls draw(); undraw() writes
 * that rectangle back, so it belongs to the latest drawInPlace() call.
 */
#include "capture/PointerOverlay.h"

#include <algorithm>
#include <cstring>

using korvel::display::Pointer;
using korvel::display::PointerBlend;

namespace {

void copyRows(const uint8_t* source, size_t sourceStride, uint8_t* target, size_t targetStride,
              size_t rowBytes, int64_t rows) {
    for (int64_t y = 0; y < rows; ++y) {
        std::memcpy(target + static_cast<size_t>(y) * targetStride,
                    source + static_cast<size_t>(y) * sourceStride, rowBytes);
    }
}

}  // namespace

void PointerOverlay::update(const Pointer& next) {
    // A shape that was refused leaves hasShape false, so the next update tries again even with the
    // same serial.
    const bool newShape = !hasShape || next.shape.serial != pointer.shape.serial;
    pointer = next;
    if (newShape) {
        hasShape = false;
        const size_t bytes = static_cast<size_t>(next.shape.pitch) * next.shape.height;
        // draw() reads four bytes per column, so a shorter pitch would take it past the row: such
        // a shape is dropped and nothing is drawn.
        if (next.shape.pixels && next.shape.pitch >= next.shape.width * 4 && bytes > 0) {
            if (shape.size() < bytes) {
                shape.resize(bytes);
            }
            std::memcpy(shape.data(), next.shape.pixels, bytes);
            hasShape = true;
        }
    }
    // The assignment above brought in the source's own address; draw() must read the copy, which
    // resize may also have moved.
    pointer.shape.pixels = hasShape ? shape.data() : nullptr;
}

void PointerOverlay::forget() {
    pointer = Pointer();
    hasShape = false;
    coveredWidth = 0;
    coveredHeight = 0;
}

// Example on a 1920-wide frame with a 32-wide shape: left -5 gives columns 5 to 32, left 1910
// gives 0 to 10, and left 2000 gives an end of -80, which callers take as nothing to draw.
PointerOverlay::Area PointerOverlay::onFrame(uint32_t width, uint32_t height) const {
    const korvel::display::PointerShape& s = pointer.shape;
    Area area;
    area.firstX = std::max<int64_t>(0, -static_cast<int64_t>(pointer.left));
    area.firstY = std::max<int64_t>(0, -static_cast<int64_t>(pointer.top));
    area.endX = std::min<int64_t>(s.width,
                                  static_cast<int64_t>(width) - static_cast<int64_t>(pointer.left));
    area.endY = std::min<int64_t>(s.height,
                                  static_cast<int64_t>(height) - static_cast<int64_t>(pointer.top));
    return area;
}

void PointerOverlay::drawInPlace(uint8_t* pixels, uint32_t width, uint32_t height,
                                 uint32_t stride) {
    // Cleared before the early returns, so that undraw() copies nothing when no pointer was drawn.
    coveredWidth = 0;
    coveredHeight = 0;
    if (!pointer.visible || !hasShape) {
        return;
    }
    const Area area = onFrame(width, height);
    if (area.endX <= area.firstX || area.endY <= area.firstY) {
        return;
    }
    coveredLeft = pointer.left + area.firstX;
    coveredTop = pointer.top + area.firstY;
    coveredWidth = area.endX - area.firstX;
    coveredHeight = area.endY - area.firstY;
    const auto rowBytes = static_cast<size_t>(coveredWidth) * 4;
    // Grows to the largest shape seen, and stays.
    if (covered.size() < rowBytes * static_cast<size_t>(coveredHeight)) {
        covered.resize(rowBytes * static_cast<size_t>(coveredHeight));
    }
    copyRows(coveredArea(pixels, stride), stride, covered.data(), rowBytes, rowBytes,
             coveredHeight);
    draw(pixels, width, height, stride);
}

void PointerOverlay::undraw(uint8_t* pixels, uint32_t stride) const {
    const auto rowBytes = static_cast<size_t>(coveredWidth) * 4;
    copyRows(covered.data(), rowBytes, coveredArea(pixels, stride), stride, rowBytes,
             coveredHeight);
}

uint8_t* PointerOverlay::coveredArea(uint8_t* pixels, uint32_t stride) const {
    return pixels + static_cast<size_t>(coveredTop) * stride + static_cast<size_t>(coveredLeft) * 4;
}

void PointerOverlay::draw(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride) const {
    if (!pointer.visible || !hasShape) {
        return;
    }
    const korvel::display::PointerShape& s = pointer.shape;
    // The part of the shape that lies on the frame.
    const Area area = onFrame(width, height);
    const int64_t firstX = area.firstX;
    const int64_t endX = area.endX;
    for (int64_t y = area.firstY; y < area.endY; ++y) {
        const uint8_t* from = s.pixels + static_cast<size_t>(y) * s.pitch;
        uint8_t* row = pixels + static_cast<size_t>(pointer.top + y) * stride;
        for (int64_t x = firstX; x < endX; ++x) {
            const uint8_t* p = from + x * 4;
            uint8_t* q = row + static_cast<size_t>(pointer.left + x) * 4;
            const unsigned alpha = p[3];
            for (int c = 0; c < 3; ++c) {
                if (s.blend == PointerBlend::Alpha) {
                    // The shape's colour is already multiplied by its alpha. Colour 100, alpha 128
                    // over 200: 100 + (200 * 127 + 127) / 255 = 200. The clamp catches colours
                    // larger than their alpha allows.
                    const unsigned blended = p[c] + (q[c] * (255u - alpha) + 127u) / 255u;
                    q[c] = static_cast<uint8_t>(std::min(blended, 255u));
                } else if (alpha == 0) {
                    q[c] = p[c];
                } else {
                    // Inverts where the shape is 255 (0x30 becomes 0xCF) and changes nothing where
                    // it is 0.
                    q[c] ^= p[c];
                }
            }
        }
    }
}
