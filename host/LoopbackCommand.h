#pragma once

#include "host/HostOptions.h"
#include "host/Plugins.h"

namespace host {

// Publishes a test pattern with SendFrame, receives it through the texture
// update events and checks every pixel; writes frame.png and summary.txt.
class LoopbackCommand {
public:
    static int run(const HostOptions& options, const Plugins& plugins);
};

}  // namespace host
