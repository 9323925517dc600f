/*
 * Selects the display backend at compile time, so only the chosen platform's header is included
 * and only its class is built here.
 */
#include "platform/display/DisplayBackend.h"

#if defined(_WIN32)
#include "platform/display/win/D3D11DisplayBackend.h"
#else
#include "platform/display/x11/X11DisplayBackend.h"
#endif

namespace korvel::display {

std::shared_ptr<DisplayBackend> DisplayBackend::createDefault() {
#if defined(_WIN32)
    return std::make_shared<D3D11DisplayBackend>();
#else
    return std::make_shared<X11DisplayBackend>();
#endif
}

}  // namespace korvel::display
