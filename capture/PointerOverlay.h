#pragma once

#include <cstdint>
#include <vector>

#include "platform/display/DisplayTypes.h"

// The mouse pointer as the capture draws it into the frames it sends: the source's pointer,
// with a copy of its shape (a source keeps its own only until its next acquisition, and a
// frame may still be copied then). The copy is made only when the shape changes, into
// memory that grows to the largest shape seen and stays.
class PointerOverlay {
public:
    // Takes the pointer an acquired frame carries.
    void update(const korvel::display::Pointer& pointer);
    // Forgets the pointer: a new source counts its shapes anew.
    void forget();
    // Draws it into an upright frame of 4-byte pixels; the fourth bytes stay as they are.
    void draw(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride) const;
    // Draws it into the memory a frame is sent from, keeping the pixels it covers: a copy of
    // that frame can be shown without it again (undraw) and with the pointer where it is then.
    void drawInPlace(uint8_t* pixels, uint32_t width, uint32_t height, uint32_t stride);
    // Puts the pixels the last drawInPlace covered back, into a copy of that frame with the
    // same stride.
    void undraw(uint8_t* pixels, uint32_t stride) const;

private:
    // The part of the shape that lies on a frame of that size: columns and rows of the shape.
    struct Area {
        int64_t firstX = 0;
        int64_t firstY = 0;
        int64_t endX = 0;
        int64_t endY = 0;
    };
    Area onFrame(uint32_t width, uint32_t height) const;
    // The first pixel of what the last drawInPlace covered, in a frame of that stride.
    uint8_t* coveredArea(uint8_t* pixels, uint32_t stride) const;

    korvel::display::Pointer pointer;
    std::vector<uint8_t> shape;
    bool hasShape = false;
    // What the last drawInPlace covered: the frame's rows and columns, and their pixels.
    std::vector<uint8_t> covered;
    int64_t coveredLeft = 0;
    int64_t coveredTop = 0;
    int64_t coveredWidth = 0;
    int64_t coveredHeight = 0;
};
