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

private:
    korvel::display::Pointer pointer;
    std::vector<uint8_t> shape;
    bool hasShape = false;
};
