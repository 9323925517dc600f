#include "host/HostLog.h"

#include <cstdio>

namespace host {

HostLog::HostLog(const Plugins& plugins, const HostOptions& options, bool withCapture)
    : m_plugins(plugins), m_withCapture(withCapture) {
    HostLogSettings settings;
    settings.level = options.logLevel;
    settings.output = options.logOutput;
    settings.fileName = options.logFile.c_str();
    if (m_plugins.ndi.EnableLogging(&settings)) {
        m_plugins.ndi.SetLogFunction(&HostLog::print);
    }
    if (m_withCapture && m_plugins.capture.EnableLogging(&settings)) {
        m_plugins.capture.SetLogFunction(&HostLog::print);
    }
}

HostLog::~HostLog() {
    m_plugins.ndi.DisableLogging();
    if (m_withCapture) {
        m_plugins.capture.DisableLogging();
    }
}

void HostLog::print(int /*level*/, const char* text) {
    // One call per line keeps lines of different threads whole.
    std::fprintf(stderr, "%s", text);
}

}  // namespace host
