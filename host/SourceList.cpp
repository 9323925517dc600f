/*
 * Copies the plug-in's source list into strings the host owns and polls it for a name ending.
 * waitFor takes a fresh copy from query on its first pass, then only after a reported change.
 * Neither starts the finding of sources.
 */
#include "host/SourceList.h"

#include <chrono>
#include <thread>

#include "host/StopSignal.h"

namespace host {

std::vector<FoundSource> SourceList::query() const {
    std::vector<FoundSource> sources;
    const auto& ndi = plugins.ndi;
    if (ndi.BeginQuerySources() != 0) {
        return sources;
    }
    int count = 0;
    ndi.GetSourceCount(&count);
    for (int i = 0; i < count; ++i) {
        int nameLength = 0;
        int urlLength = 0;
        // An entry that fails is skipped with continue, not return, so EndQuerySources still
        // closes the query.
        if (ndi.GetSourcesStringLengths(&nameLength, &urlLength, i) != 0) {
            continue;
        }
        std::string name(size_t(nameLength), '\0');
        std::string url(size_t(urlLength), '\0');
        if (ndi.GetSourceAtIndex(name.data(), url.data(), i) != 0) {
            continue;
        }
        // NULs left in the buffer would count in size() and spoil waitFor's comparison.
        name.resize(name.find('\0'));
        url.resize(url.find('\0'));
        sources.push_back({name, url});
    }
    ndi.EndQuerySources();
    return sources;
}

bool SourceList::waitFor(const std::string& suffix, double seconds, FoundSource& found) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool first = true;
    while (std::chrono::steady_clock::now() < deadline && !StopSignal::requested()) {
        // The first pass queries regardless, since the source may have been listed before this
        // call.
        if (first || plugins.ndi.HaveSourcesChanged()) {
            first = false;
            for (const auto& source : query()) {
                // The size check keeps the subtraction from wrapping: "HOST (Demo)" with "(Demo)"
                // compares from 11 - 6 = 5. An empty suffix matches the first source.
                if (source.name.size() >= suffix.size() &&
                    source.name.compare(source.name.size() - suffix.size(), suffix.size(),
                                        suffix) == 0) {
                    found = source;
                    return true;
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace host
