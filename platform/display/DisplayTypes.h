#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/os/WindowsTypes.h"

// Records of the display layer: the outputs a backend lists, and the frames and pointer an
// opened output hands out. Neutral: every backend fills them from its own platform.
namespace korvel::display {

// How far a picture is turned, clockwise. An output's rotation is how the system turns the
// desktop onto its monitor; a frame's is how its pixels must be turned to stand upright.
enum class Rotation : uint8_t { None, Clockwise90, Clockwise180, Clockwise270 };

// 4 bytes per pixel, blue first. Bgrx: the fourth byte means nothing (X11 leaves it 0);
// Bgra: it is the desktop's alpha, which need not be 255 either.
enum class PixelFormat : uint8_t { Bgrx, Bgra };

struct Rect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
};

// One display output (a monitor), as a host chooses it.
struct OutputInfo {
    // UTF-8: "\\.\DISPLAY1" on Windows, the X server's monitor name ("screen") on X11.
    std::string name;
    // The handle a host passes to choose the output; stable while the output exists.
    HMONITOR monitor = nullptr;
    // Where the output lies on the desktop, upright.
    Rect desktop;
    Rotation rotation = Rotation::None;
    // Index of the adapter (GPU) that shows it, in the system's order.
    uint32_t adapter = 0;
};

// How a pointer shape's pixels go onto the screen.
//   Alpha:  B, G, R premultiplied by A; the screen shows pixel + screen * (255 - A) / 255.
//   Masked: A 0 puts B, G, R in place of the screen; A 255 XORs them into it (so 0 leaves
//           the screen as it is, and 0xFFFFFF inverts it).
enum class PointerBlend : uint8_t { Alpha, Masked };

// The pointer's picture: rows of 4-byte B, G, R, A pixels.
struct PointerShape {
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t pitch = 0;
    PointerBlend blend = PointerBlend::Alpha;
    // Changes whenever the picture does, so a copy is made only then.
    uint32_t serial = 0;
};

struct Pointer {
    bool visible = false;
    // Where the shape's top-left corner lies, in pixels of the upright frame (it may lie
    // partly or wholly outside).
    int32_t left = 0;
    int32_t top = 0;
    PointerShape shape;
};

// One acquired frame. Its pixels are memory of the source, valid until the frame is
// released; the pointer's shape only until the next acquisition.
struct Frame {
    // Null when only the pointer changed (`imageChanged` false): there is no new image.
    const uint8_t* pixels = nullptr;
    uint32_t rowPitch = 0;
    // Of the pixels as stored, before `rotation` is applied.
    uint32_t width = 0;
    uint32_t height = 0;
    PixelFormat format = PixelFormat::Bgrx;
    Rotation rotation = Rotation::None;
    bool imageChanged = false;
    // When the source took the image (or noticed the pointer's change).
    std::chrono::steady_clock::time_point time;
    Pointer pointer;
    // Which of the source's frame memories holds the pixels; the source's own business.
    uint32_t slot = 0;
};

}  // namespace korvel::display
