#pragma once

#include <memory>
#include <vector>

#include "platform/display/IDisplayAdapter.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11Monitor.h"

namespace korvel::display {

// The X screen as an adapter; its outputs are the screen's monitors, read once
// when the adapter is made (the server announces no change of the list).
class X11Adapter : public IDisplayAdapter {
public:
    explicit X11Adapter(std::shared_ptr<X11Connection> connection);

    HRESULT enumOutputs(uint32_t index, std::shared_ptr<IDisplayOutput>* output) override;

    const std::vector<X11Monitor>& monitors() const { return knownMonitors; }

private:
    void readMonitors();

    std::shared_ptr<X11Connection> connection;
    std::vector<X11Monitor> knownMonitors;
};

}  // namespace korvel::display
