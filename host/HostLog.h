#pragma once

#include "host/HostOptions.h"
#include "host/Plugins.h"

namespace host {

// Turns on the plug-ins' logging as the options ask; with the engine-console
// output the host prints each line itself on standard error, from any thread.
class HostLog {
public:
    HostLog(const Plugins& plugins, const HostOptions& options, bool withCapture);
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

private:
    static void print(int level, const char* text);

    const Plugins& plugins;
    bool withCapture;
};

}  // namespace host
