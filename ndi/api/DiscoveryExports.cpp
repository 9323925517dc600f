#include "ndi/api/DiscoveryExports.h"

#include <cstring>

#include "logging/Log.h"
#include "ndi/api/CallGuard.h"
#include "ndi/core/NDILibrary.h"

namespace {

constexpr const char* Tag = "korvel NDI";

// The list is read without the lock: consistent only inside the host's query.
const NDISource* sourceAt(NDILibrary& library, int index) {
    if (!library.hasFinder())
        return nullptr;
    const std::vector<NDISource>& sources = library.getNDISources();
    if (index < 0 || static_cast<size_t>(index) >= sources.size())
        return nullptr;
    return &sources[static_cast<size_t>(index)];
}

}  // namespace

int32_t StartFindingSources(int timeout) {
    return callGuarded([timeout]() -> int32_t {
        auto library = getNDILibrary();
        if (!library->isInitialized()) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "Cannot start finding sources: NDI plugin not initialized");
            return 3;
        }
        // Taken as unsigned, a negative interval would put the finding thread to sleep for
        // weeks, and every stop would wait for it.
        if (timeout < 0) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "Cannot start finding sources: invalid timeout %d ms", timeout);
            return 1;
        }
        library->startFindingSources(timeout);
        return 0;
    });
}

int32_t StopFindingSources() {
    return callGuarded([]() -> int32_t {
        auto library = getNDILibrary();
        if (!library->isInitialized()) {
            KORVEL_LOG(korvel::logging::Info, Tag,
                       "Cannot stop finding sources: NDI plugin not initialized");
            return 3;
        }
        library->stopFindingSources();
        return 0;
    });
}

bool HaveSourcesChanged() {
    return getNDILibrary()->haveSourcesChanged();
}

int32_t BeginQuerySources() {
    return callGuarded([]() -> int32_t {
        auto library = getNDILibrary();
        if (!library->hasFinder())
            return 1;
        library->beginQuerySources();
        return 0;
    });
}

int32_t EndQuerySources() {
    return callGuarded([]() -> int32_t {
        auto library = getNDILibrary();
        if (!library->hasFinder())
            return 1;
        library->endQuerySources();
        return 0;
    });
}

int32_t GetSourceCount(int* count) {
    if (!count)
        return 1;
    *count = getNDILibrary()->getSourceCount();
    return 0;
}

int32_t GetSourcesStringLengths(int* nameLength, int* urlLength, int index) {
    return callGuarded([=]() -> int32_t {
        if (!nameLength || !urlLength)
            return 1;
        const NDISource* source = sourceAt(*getNDILibrary(), index);
        if (!source)
            return 1;
        *nameLength = static_cast<int>(source->name.size() + 2);
        *urlLength = static_cast<int>(source->urlAddress.size() + 2);
        return 0;
    });
}

int32_t GetSourceAtIndex(char* name, char* urlAddress, int index) {
    return callGuarded([=]() -> int32_t {
        if (!name || !urlAddress)
            return 1;
        const NDISource* source = sourceAt(*getNDILibrary(), index);
        if (!source)
            return 1;
        std::memcpy(name, source->name.c_str(), source->name.size() + 1);
        std::memcpy(urlAddress, source->urlAddress.c_str(), source->urlAddress.size() + 1);
        return 0;
    });
}
