/*
 * Keeps one finder's settings, the list it last reported and the array it last handed out.
 * Checking for changes and publishing share the last reported list, so a list that was published
 * no longer counts as a change.
 */
#include "platform/ndi_runtime/inprocess/RuntimeFinder.h"

namespace ndi_runtime {

// Copies the texts, so the caller's settings need not outlive this call; null becomes empty.
RuntimeFinder::RuntimeFinder(uint64_t id, const NDIlib_find_create_t& settings)
    : finderId(id),
      showLocal(settings.show_local_sources),
      groupList(settings.p_groups ? settings.p_groups : ""),
      extraIps(settings.p_extra_ips ? settings.p_extra_ips : "") {}

bool RuntimeFinder::takeIfChanged(const std::vector<SourceEntry>& list, uint64_t generation) {
    // Noted even when the lists are equal, so this generation needs no second comparison.
    reportedAt = generation;
    if (list == lastReported) {
        return false;
    }
    lastReported = list;
    return true;
}

const NDIlib_source_t* RuntimeFinder::publish(std::vector<SourceEntry> list, uint64_t generation,
                                              uint32_t* count) {
    lastReported = list;
    reportedAt = generation;
    // The previous array is released only now, as the caller was promised.
    publishedList = std::move(list);
    publishedAt = generation;
    // The array points into the strings of publishedList, which must stay untouched until the next
    // publish.
    array.assign(publishedList.size(), NDIlib_source_t());
    for (size_t i = 0; i < publishedList.size(); ++i) {
        const SourceEntry& entry = publishedList[i];
        array[i].p_ndi_name = entry.nameIsNull ? nullptr : entry.name.c_str();
        array[i].p_url_address = entry.urlIsNull ? nullptr : entry.url.c_str();
    }
    return published(count);
}

// An empty list gives null and a count of 0; count itself must not be null.
const NDIlib_source_t* RuntimeFinder::published(uint32_t* count) const {
    *count = static_cast<uint32_t>(array.size());
    return array.empty() ? nullptr : array.data();
}

ndi_runtime_test::FinderInfo RuntimeFinder::info() const {
    ndi_runtime_test::FinderInfo result;
    result.id = finderId;
    result.alive = !destroyed;
    result.showLocalSources = showLocal;
    result.groups = groupList;
    result.extraIps = extraIps;
    return result;
}

}  // namespace ndi_runtime
