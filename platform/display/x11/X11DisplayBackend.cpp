#include "platform/display/x11/X11DisplayBackend.h"

#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11DisplaySource.h"

namespace korvel::display {

X11DisplayBackend::X11DisplayBackend(std::string displayName)
    : displayName(std::move(displayName)) {}

DisplayStatus X11DisplayBackend::listOutputs(std::vector<OutputInfo>& outputs) {
    outputs.clear();
    std::shared_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection) {
        return DisplayStatus{DisplayError::NoDisplay, DXGI_ERROR_UNSUPPORTED};
    }
    connection->readOutputs(outputs);
    return DisplayStatus();
}

DisplayStatus X11DisplayBackend::open(const OutputInfo& wanted, uint32_t framesHeld,
                                      std::unique_ptr<IDisplaySource>& source) {
    source.reset();
    std::shared_ptr<X11Connection> connection = X11Connection::open(displayName);
    if (!connection) {
        return DisplayStatus{DisplayError::NoDisplay, DXGI_ERROR_UNSUPPORTED};
    }
    std::vector<OutputInfo> outputs;
    connection->readOutputs(outputs);
    const OutputInfo* found = nullptr;
    for (const OutputInfo& output : outputs) {
        if (output.monitor == wanted.monitor) {
            found = &output;
            break;
        }
    }
    for (const OutputInfo& output : outputs) {
        if (!found && !wanted.name.empty() && output.name == wanted.name) {
            found = &output;
        }
    }
    if (!found) {
        return DisplayStatus{DisplayError::MonitorNotFound, DXGI_ERROR_NOT_FOUND};
    }
    return X11DisplaySource::open(connection, *found, framesHeld, source);
}

}  // namespace korvel::display
