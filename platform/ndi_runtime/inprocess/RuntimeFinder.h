#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace ndi_runtime {

// One entry of a finder's list; injected entries may have null texts.
struct SourceEntry {
    bool nameIsNull = false;
    std::string name;
    bool urlIsNull = false;
    std::string url;

    bool operator==(const SourceEntry& other) const {
        return nameIsNull == other.nameIsNull && name == other.name &&
               urlIsNull == other.urlIsNull && url == other.url;
    }
};

// A finder instance. Its list state is guarded by the directory's lock, which every caller
// holds; the settings never change.
class RuntimeFinder {
public:
    RuntimeFinder(uint64_t id, const NDIlib_find_create_t& settings);

    uint64_t id() const { return finderId; }
    bool showLocalSources() const { return showLocal; }
    const std::string& groups() const { return groupList; }

    // Whether `list` differs from what this finder last reported; remembers it as reported.
    bool takeIfChanged(const std::vector<SourceEntry>& list);
    // Keeps `list` as this finder's array until the next call; returns it.
    const NDIlib_source_t* publish(std::vector<SourceEntry> list, uint32_t* count);

    void markDestroyed() { destroyed = true; }
    bool isDestroyed() const { return destroyed; }
    ndi_runtime_test::FinderInfo info() const;

private:
    const uint64_t finderId;
    const bool showLocal;
    const std::string groupList;
    const std::string extraIps;

    bool destroyed = false;
    std::vector<SourceEntry> lastReported;
    std::vector<SourceEntry> published;
    std::vector<NDIlib_source_t> array;
};

}  // namespace ndi_runtime
