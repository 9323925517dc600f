#pragma once

#include <string>
#include <vector>

#include "host/Plugins.h"

namespace host {

struct FoundSource {
    std::string name;
    std::string urlAddress;
};

// The host's side of the discovery query protocol.
class SourceList {
public:
    explicit SourceList(const Plugins& plugins) : plugins(plugins) {}

    // Copies the current list under BeginQuerySources / EndQuerySources.
    std::vector<FoundSource> query() const;

    // Polls until a source whose name ends with `suffix` appears or `seconds` pass.
    bool waitFor(const std::string& suffix, double seconds, FoundSource& found) const;

private:
    const Plugins& plugins;
};

}  // namespace host
