/*
 * Switches logging on in the NDI plug-in, and in the capture plug-in when asked, until the object
 * is destroyed. A plug-in gets the print callback only if its EnableLogging call returned true.
 */
#include "host/HostLog.h"

#include <cstdio>

namespace host {

HostLog::HostLog(const Plugins& plugins, const HostOptions& options, bool withCapture)
    : plugins(plugins), withCapture(withCapture) {
    HostLogSettings settings;
    settings.level = options.logLevel;
    settings.output = options.logOutput;
    settings.fileName = options.logFile.c_str();
    if (plugins.ndi.EnableLogging(&settings)) {
        plugins.ndi.SetLogFunction(&HostLog::print);
    }
    if (withCapture && plugins.capture.EnableLogging(&settings)) {
        plugins.capture.SetLogFunction(&HostLog::print);
    }
}

// Works through the stored reference, so `plugins` must outlive this object.
HostLog::~HostLog() {
    plugins.ndi.DisableLogging();
    if (withCapture) {
        plugins.capture.DisableLogging();
    }
}

void HostLog::print(int /*level*/, const char* text) {
    // One call per line keeps lines of different threads whole.
    std::fprintf(stderr, "%s", text);
}

}  // namespace host
