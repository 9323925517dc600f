#include "platform/display/x11/X11DesktopFrame.h"

namespace korvel::display {

X11DesktopFrame::X11DesktopFrame(const X11Monitor& monitor) : m_x(monitor.x), m_y(monitor.y) {
    m_desc.width = monitor.width;
    m_desc.height = monitor.height;
    m_desc.format = PixelFormat::B8G8R8A8_UNORM;
    m_desc.usage = Usage::Default;
    m_desc.bindFlags = BindRenderTarget | BindShaderResource;
}

HRESULT X11DesktopFrame::queryTexture(std::shared_ptr<IDisplayTexture>* texture) {
    if (!texture) {
        return E_INVALIDARG;
    }
    *texture = shared_from_this();
    return S_OK;
}

void X11DesktopFrame::getDesc(TextureDesc* desc) const {
    if (desc) {
        *desc = m_desc;
    }
}

}  // namespace korvel::display
