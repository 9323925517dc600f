/*
 * Describes a monitor's area of the root window as a texture; it holds the position and
 * description but no pixels.
 */
#include "platform/display/x11/X11DesktopFrame.h"

namespace korvel::display {

X11DesktopFrame::X11DesktopFrame(const X11Monitor& monitor) : left(monitor.x), top(monitor.y) {
    description.width = monitor.width;
    description.height = monitor.height;
    description.format = PixelFormat::B8G8R8A8_UNORM;
    description.usage = Usage::Default;
    description.bindFlags = BindRenderTarget | BindShaderResource;
}

// The frame is its own texture, so the result shares ownership with it. The frame must already be
// held by a shared_ptr.
HRESULT X11DesktopFrame::queryTexture(std::shared_ptr<IDisplayTexture>* texture) {
    if (!texture) {
        return E_INVALIDARG;
    }
    *texture = shared_from_this();
    return S_OK;
}

void X11DesktopFrame::getDesc(TextureDesc* desc) const {
    if (desc) {
        *desc = description;
    }
}

}  // namespace korvel::display
