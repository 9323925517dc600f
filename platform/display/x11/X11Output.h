/*
 * Declares a monitor as an output that can be described and duplicated. queryOutput1 returns this
 * same object under its second interface, so both pointers share one lifetime, and the output must
 * be owned by a shared_ptr for that call to work.
 */
#pragma once

#include <memory>

#include "platform/display/IDisplayOutput.h"
#include "platform/display/IDisplayOutput1.h"
#include "platform/display/x11/X11Connection.h"
#include "platform/display/x11/X11Monitor.h"

namespace korvel::display {

// One monitor of the X screen as a display output.
class X11Output : public IDisplayOutput,
                  public IDisplayOutput1,
                  public std::enable_shared_from_this<X11Output> {
public:
    X11Output(std::shared_ptr<X11Connection> connection, X11Monitor monitor);

    HRESULT getDesc(OutputDesc* desc) const override;
    HRESULT queryOutput1(std::shared_ptr<IDisplayOutput1>* output1) override;
    HRESULT duplicateOutput(const std::shared_ptr<IDisplayDevice>& device,
                            std::shared_ptr<IOutputDuplication>* duplication) override;

private:
    // Handed on to each duplication, which therefore keeps the connection open even after this
    // output is gone.
    std::shared_ptr<X11Connection> connection;
    X11Monitor monitor;
};

}  // namespace korvel::display
