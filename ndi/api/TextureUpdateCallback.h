#pragma once

// The texture-update callback through which the host's renderer pulls received video:
// a begin event maps the receiver's newest frame and writes its pixel pointer into the
// event's record; the host copies the pixels, and the end event gives the frame back.
// The receiver id travels in the record's user data.
//
// A frame is handed out only when the record's texture holds exactly what the host will
// read from it: width x height four-byte texels (two pixels each for UYVY and UYVA), with
// `bpp` 32, or 4 (the engine's plug-in header calls the field bytes per pixel). Otherwise
// texData is left as the host set it at a begin event without a receiver, or set to null,
// and the frame is kept for a begin whose texture fits.

#include <cstddef>
#include <cstdint>

#include "ndi/core/KorvelNDIApi.h"

// Record of events 7 (begin) and 8 (end).
struct TextureUpdateParamsV1 {
    void* texData;
    uint32_t userData;
    uint32_t textureID;
    int32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t bpp;  // of the texture: 32 (or 4, counted in bytes) for four-byte texels
};

// Record of events 9 (begin) and 10 (end).
struct TextureUpdateParamsV2 {
    void* texData;
    intptr_t textureID;
    uint32_t userData;
    int32_t format;
    uint32_t width;
    uint32_t height;
    uint32_t bpp;
};

static_assert(sizeof(TextureUpdateParamsV1) == 32, "host's version 1 record");
static_assert(offsetof(TextureUpdateParamsV1, texData) == 0 &&
                  offsetof(TextureUpdateParamsV1, userData) == 8 &&
                  offsetof(TextureUpdateParamsV1, textureID) == 12 &&
                  offsetof(TextureUpdateParamsV1, format) == 16 &&
                  offsetof(TextureUpdateParamsV1, width) == 20 &&
                  offsetof(TextureUpdateParamsV1, height) == 24 &&
                  offsetof(TextureUpdateParamsV1, bpp) == 28,
              "host's version 1 record");
static_assert(sizeof(TextureUpdateParamsV2) == 40, "host's version 2 record");
static_assert(offsetof(TextureUpdateParamsV2, texData) == 0 &&
                  offsetof(TextureUpdateParamsV2, textureID) == 8 &&
                  offsetof(TextureUpdateParamsV2, userData) == 16 &&
                  offsetof(TextureUpdateParamsV2, format) == 20 &&
                  offsetof(TextureUpdateParamsV2, width) == 24 &&
                  offsetof(TextureUpdateParamsV2, height) == 28 &&
                  offsetof(TextureUpdateParamsV2, bpp) == 32,
              "host's version 2 record");

enum TextureUpdateEvent : int {
    TextureUpdateBeginV1 = 7,
    TextureUpdateEndV1 = 8,
    TextureUpdateBeginV2 = 9,
    TextureUpdateEndV2 = 10,
};

typedef void (*TextureUpdateCallback)(int eventId, void* parameters);

extern "C" {

// The same address for the life of the library.
// Any thread. Not guarded. The callback itself runs on the host's render thread, alongside
// the other exports; it lets no exception out (a standard one is logged at error level).
KORVEL_NDI_API TextureUpdateCallback GetTextureUpdateCallback();

}  // extern "C"
