#pragma once

#include "host/HostOptions.h"
#include "host/Plugins.h"

namespace host {

// The main job: korvel_Capture publishes a display and its sound, korvel_NDI
// receives them; writes frame.png, audio.wav and summary.txt.
class DemoCommand {
public:
    static int run(const HostOptions& options, const Plugins& plugins);
};

}  // namespace host
