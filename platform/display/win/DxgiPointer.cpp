/*
 * Keeps the pointer of a duplicated output current from what each acquired frame reports, and
 * rewrites its shape as four-byte pixels. Position and shape arrive independently: update stores a
 * new position, and fetches a shape into raw only when the frame announces one. convert then
 * writes it into pixels, which current.shape points into, so a shape stays readable until the next
 * converted one overwrites it. update must run while the frame is acquired, before it is released,
 * since the duplication hands out the shape only then.
 */
#include "platform/display/win/DxgiPointer.h"

#include <cstring>

namespace korvel::display {

void DxgiPointer::update(IDXGIOutputDuplication& duplication, const DXGI_OUTDUPL_FRAME_INFO& info) {
    // The position is where the shape's top-left pixel goes (the hot spot is not used to
    // place it), relative to the output, upright.
    if (info.LastMouseUpdateTime.QuadPart != 0) {
        current.visible = info.PointerPosition.Visible != FALSE;
        current.left = info.PointerPosition.Position.x;
        current.top = info.PointerPosition.Position.y;
    }
    // A size of zero means the shape has not changed, so the one already held stays in use.
    if (info.PointerShapeBufferSize == 0) {
        return;
    }
    if (raw.size() < info.PointerShapeBufferSize) {
        raw.resize(info.PointerShapeBufferSize);
    }
    UINT required = 0;
    DXGI_OUTDUPL_POINTER_SHAPE_INFO shape{};
    if (FAILED(duplication.GetFramePointerShape(static_cast<UINT>(raw.size()), raw.data(),
                                                &required, &shape))) {
        return;
    }
    // Filled as a local first, so a refused type leaves the current shape whole. The pixel buffer
    // is reused, so two shapes can share one address; the raised serial tells them apart.
    PointerShape converted;
    if (convert(raw.data(), shape, pixels, converted)) {
        converted.serial = current.shape.serial + 1;
        current.shape = converted;
    }
}

bool DxgiPointer::convert(const uint8_t* shape, const DXGI_OUTDUPL_POINTER_SHAPE_INFO& info,
                          std::vector<uint8_t>& pixels, PointerShape& converted) {
    if (info.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME &&
        info.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR &&
        info.Type != DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR) {
        return false;
    }
    const bool monochrome = info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MONOCHROME;
    const uint32_t width = info.Width;
    // A monochrome shape is its AND mask above its XOR mask.
    const uint32_t height = monochrome ? info.Height / 2 : info.Height;
    if (width == 0 || height == 0) {
        return false;
    }
    const size_t pitch = static_cast<size_t>(width) * 4;
    if (pixels.size() < pitch * height) {
        pixels.resize(pitch * height);
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* to = pixels.data() + y * pitch;
        if (monochrome) {
            // With Height 64 and Pitch 4, height is 32: row 5 takes its AND bits at byte 20 and
            // its XOR bits at byte 148.
            const uint8_t* andRow = shape + static_cast<size_t>(y) * info.Pitch;
            const uint8_t* xorRow = shape + static_cast<size_t>(y + height) * info.Pitch;
            for (uint32_t x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
                const uint8_t bit = static_cast<uint8_t>(0x80 >> (x % 8));
                const bool keep = (andRow[x / 8] & bit) != 0;
                const uint8_t flip = (xorRow[x / 8] & bit) ? 0xFF : 0x00;
                // AND 0: black or white in place of the screen; AND 1: the screen kept, or
                // inverted.
                to[x * 4 + 0] = flip;
                to[x * 4 + 1] = flip;
                to[x * 4 + 2] = flip;
                to[x * 4 + 3] = keep ? 0xFF : 0x00;
            }
            continue;
        }
        const uint8_t* from = shape + static_cast<size_t>(y) * info.Pitch;
        if (info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_MASKED_COLOR) {
            std::memcpy(to, from, pitch);
        } else {
            for (uint32_t x = 0; x < width; ++x) {
                const unsigned alpha = from[x * 4 + 3];
                for (int c = 0; c < 3; ++c) {
                    // Premultiplies with rounding: 200 at alpha 128 gives (25600 + 127) / 255 =
                    // 100.
                    to[x * 4 + c] = static_cast<uint8_t>((from[x * 4 + c] * alpha + 127) / 255);
                }
                to[x * 4 + 3] = static_cast<uint8_t>(alpha);
            }
        }
    }
    converted.pixels = pixels.data();
    converted.width = width;
    converted.height = height;
    converted.pitch = static_cast<uint32_t>(pitch);
    converted.blend = info.Type == DXGI_OUTDUPL_POINTER_SHAPE_TYPE_COLOR ? PointerBlend::Alpha
                                                                         : PointerBlend::Masked;
    return true;
}

}  // namespace korvel::display
