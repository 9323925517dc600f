/*
 * Holds the settings a finder was created with and the source lists handed out for it. publish
 * keeps a list and builds an array of records that point into the kept copy, while takeIfChanged
 * compares a list with the last one reported through either method. Nothing here takes a lock, so
 * callers must hold theirs around the list methods.
 */
#include "platform/ndi_runtime/inprocess/RuntimeFinder.h"

namespace ndi_runtime {

RuntimeFinder::RuntimeFinder(uint64_t id, const NDIlib_find_create_t& settings)
    : finderId(id),
      showLocal(settings.show_local_sources),
      groupList(settings.p_groups ? settings.p_groups : ""),
      extraIps(settings.p_extra_ips ? settings.p_extra_ips : "") {}

bool RuntimeFinder::takeIfChanged(const std::vector<SourceEntry>& list) {
    if (list == lastReported) {
        return false;
    }
    lastReported = list;
    return true;
}

const NDIlib_source_t* RuntimeFinder::publish(std::vector<SourceEntry> list, uint32_t* count) {
    lastReported = list;
    // The previous array is released only now, as the caller was promised.
    published = std::move(list);
    // Filled after the move, because each record points into a string inside `published`; pointers
    // taken from `list` beforehand could dangle for short strings.
    array.assign(published.size(), NDIlib_source_t());
    for (size_t i = 0; i < published.size(); ++i) {
        array[i].p_ndi_name = published[i].nameIsNull ? nullptr : published[i].name.c_str();
        array[i].p_url_address = published[i].urlIsNull ? nullptr : published[i].url.c_str();
    }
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
