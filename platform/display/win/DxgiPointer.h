#pragma once

#include "platform/display/win/D3D11Interop.h"

#include <cstdint>
#include <vector>

namespace korvel::display {

// The pointer as a desktop duplication reports it, kept across frames (a frame tells only
// what changed) and its shape turned into the layer's form: colour shapes premultiplied,
// masked-colour shapes as they are, monochrome AND/XOR masks as masked pixels.
class DxgiPointer {
public:
    // Takes what the acquired frame `info` reports: a new position, a new shape, or both.
    void update(IDXGIOutputDuplication& duplication, const DXGI_OUTDUPL_FRAME_INFO& info);
    const Pointer& pointer() const { return current; }

    // The layer's form of a shape as the duplication gives it; false for a type it does not
    // know. `pixels` grows to fit and stays.
    static bool convert(const uint8_t* shape, const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info,
                        std::vector<uint8_t>& pixels, PointerShape& converted);

private:
    std::vector<uint8_t> raw;
    std::vector<uint8_t> pixels;
    Pointer current;
};

}  // namespace korvel::display
