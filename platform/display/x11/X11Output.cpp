/*
 * Describes one monitor in the terms of the display interface and starts its duplication. Position
 * and size come from the X11Monitor stored at construction, so a later change of the screen layout
 * does not show here. X11Duplication::create checks that stored geometry against the current
 * screen.
 */
#include "platform/display/x11/X11Output.h"

#include <algorithm>

#include "platform/display/x11/X11Device.h"
#include "platform/display/x11/X11Duplication.h"

namespace korvel::display {

X11Output::X11Output(std::shared_ptr<X11Connection> connection, X11Monitor monitor)
    : connection(std::move(connection)), monitor(std::move(monitor)) {}

HRESULT X11Output::getDesc(OutputDesc* desc) const {
    if (!desc) {
        return E_INVALIDARG;
    }
    *desc = OutputDesc();
    // Monitor names are ASCII atoms; the platform's device names are wide.
    const size_t length = std::min(monitor.name.size(), std::size(desc->deviceName) - 1);
    for (size_t i = 0; i < length; ++i) {
        // Going through unsigned char stops a byte of 0x80 or above from being sign-extended into
        // a different wide character.
        desc->deviceName[i] = static_cast<unsigned char>(monitor.name[i]);
    }
    desc->desktopCoordinates.left = monitor.x;
    desc->desktopCoordinates.top = monitor.y;
    // Right and bottom lie one past the last pixel: x 1920 with width 1920 gives right 3840.
    desc->desktopCoordinates.right = monitor.x + static_cast<int32_t>(monitor.width);
    desc->desktopCoordinates.bottom = monitor.y + static_cast<int32_t>(monitor.height);
    desc->attachedToDesktop = true;
    desc->monitor = monitor.handle;
    return S_OK;
}

HRESULT X11Output::queryOutput1(std::shared_ptr<IDisplayOutput1>* output1) {
    if (!output1) {
        return E_INVALIDARG;
    }
    *output1 = shared_from_this();
    return S_OK;
}

HRESULT X11Output::duplicateOutput(const std::shared_ptr<IDisplayDevice>& device,
                                   std::shared_ptr<IOutputDuplication>* duplication) {
    if (!duplication) {
        return E_INVALIDARG;
    }
    duplication->reset();
    auto* x11Device = dynamic_cast<X11Device*>(device.get());
    // A device from another connection is refused even if it talks to the same X server, because
    // the copy would run over a different connection than the damage events.
    if (!x11Device || x11Device->connection() != connection) {
        return E_INVALIDARG;
    }
    return X11Duplication::create(connection, monitor, duplication);
}

}  // namespace korvel::display
