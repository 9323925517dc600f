#include "platform/display/DisplayBackend.h"

#include "platform/display/x11/X11DisplayBackend.h"

namespace korvel::display {

std::shared_ptr<DisplayBackend> DisplayBackend::createDefault() {
    return std::make_shared<X11DisplayBackend>();
}

}  // namespace korvel::display
