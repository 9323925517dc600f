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

    // The directory's generations (it counts its changes) at which this finder last reported
    // a list and last published its array: a list of the same generation is the same list,
    // so it is neither built nor compared again.
    static constexpr uint64_t NoGeneration = UINT64_MAX;
    uint64_t reportedGeneration() const { return reportedAt; }
    uint64_t publishedGeneration() const { return publishedAt; }

    // Whether `list`, the list at `generation`, differs from what this finder last reported;
    // remembers it as reported.
    bool takeIfChanged(const std::vector<SourceEntry>& list, uint64_t generation);
    // Keeps `list`, the list at `generation`, as this finder's array until the next call;
    // returns it.
    const NDIlib_source_t* publish(std::vector<SourceEntry> list, uint64_t generation,
                                   uint32_t* count);
    // The array published last, again.
    const NDIlib_source_t* published(uint32_t* count) const;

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
    uint64_t reportedAt = NoGeneration;
    std::vector<SourceEntry> publishedList;
    std::vector<NDIlib_source_t> array;
    uint64_t publishedAt = NoGeneration;
};

}  // namespace ndi_runtime
