#pragma once

#include "host/HostOptions.h"
#include "host/Plugins.h"

namespace host {

// Lists the NDI sources found within the run time, one line each.
class SourcesCommand {
public:
    static int run(const HostOptions& options, const Plugins& plugins);
};

}  // namespace host
