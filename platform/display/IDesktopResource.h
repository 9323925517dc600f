#pragma once

#include <memory>

#include "platform/display/DisplayResult.h"
#include "platform/display/IDisplayTexture.h"

namespace korvel::display {

// The desktop image handed out by an acquired frame; it is read as a texture.
class IDesktopResource {
public:
    virtual ~IDesktopResource() = default;
    virtual HRESULT queryTexture(std::shared_ptr<IDisplayTexture>* texture) = 0;
};

}  // namespace korvel::display
