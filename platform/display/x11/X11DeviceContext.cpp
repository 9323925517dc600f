/*
 * Moves desktop pixels into CPU-readable memory. A caller first passes a staging texture and a
 * desktop frame to copyResource, then calls map to get the address. copyResource has no return
 * value, so a failed grab is stored in the staging texture and comes out of the next map.
 */
#include "platform/display/x11/X11DeviceContext.h"

#include "platform/display/x11/X11DesktopFrame.h"
#include "platform/display/x11/X11StagingTexture.h"

namespace korvel::display {

X11DeviceContext::X11DeviceContext(std::shared_ptr<X11Connection> connection)
    : connection(std::move(connection)) {}

void X11DeviceContext::copyResource(IDisplayTexture* destination, IDisplayTexture* source) {
    auto* staging = dynamic_cast<X11StagingTexture*>(destination);
    if (!staging || !source) {
        return;
    }
    TextureDesc from;
    TextureDesc to;
    source->getDesc(&from);
    staging->getDesc(&to);
    // There is no scaling or conversion. On a mismatch nothing is copied, and the destination
    // keeps both its old pixels and its old stored result.
    if (from.width != to.width || from.height != to.height || from.format != to.format) {
        return;
    }
    // A desktop frame supplies only a position on the root window; the pixels are fetched from the
    // server here, at copy time.
    if (auto* frame = dynamic_cast<X11DesktopFrame*>(source)) {
        staging->grab(frame->x(), frame->y());
    } else if (auto* other = dynamic_cast<X11StagingTexture*>(source)) {
        staging->copyFrom(*other);
    }
}

HRESULT X11DeviceContext::map(IDisplayTexture* texture, uint32_t subresource, MapType type,
                              uint32_t /*flags*/, MappedSubresource* mapped) {
    auto* staging = dynamic_cast<X11StagingTexture*>(texture);
    if (!staging || subresource != 0 || type != MapType::Read) {
        return E_INVALIDARG;
    }
    return staging->map(mapped);
}

void X11DeviceContext::unmap(IDisplayTexture* /*texture*/, uint32_t /*subresource*/) {
    // The segment stays attached; nothing to give back.
}

}  // namespace korvel::display
