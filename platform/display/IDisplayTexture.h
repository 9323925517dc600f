#pragma once

#include "platform/display/DisplayTypes.h"

namespace korvel::display {

// A two-dimensional texture of a display device: the desktop image of an
// acquired frame, or a CPU-readable staging copy of it.
class IDisplayTexture {
public:
    virtual ~IDisplayTexture() = default;
    virtual void getDesc(TextureDesc* desc) const = 0;
};

}  // namespace korvel::display
