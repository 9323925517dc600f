#pragma once

#include <memory>

#include "platform/display/IDesktopResource.h"
#include "platform/display/IDisplayTexture.h"
#include "platform/display/x11/X11Monitor.h"

namespace korvel::display {

// The desktop image of an acquired frame: the monitor's area of the root window,
// which a copy to a staging texture reads from the server.
class X11DesktopFrame : public IDesktopResource,
                        public IDisplayTexture,
                        public std::enable_shared_from_this<X11DesktopFrame> {
public:
    explicit X11DesktopFrame(const X11Monitor& monitor);

    HRESULT queryTexture(std::shared_ptr<IDisplayTexture>* texture) override;
    void getDesc(TextureDesc* desc) const override;

    int32_t x() const { return left; }
    int32_t y() const { return top; }

private:
    int32_t left;
    int32_t top;
    TextureDesc description;
};

}  // namespace korvel::display
