#include "ndi/api/DiscoveryExports.h"

#include <cstring>

#include "logging/Log.h"
#include "ndi/api/CallGuard.h"
#include "ndi/library/NDILibrary.h"

namespace {

constexpr const char* Tag = "korvel NDI";

}  // namespace

int32_t StartFindingSources(int timeout) {
    return callGuarded([timeout]() -> int32_t {
        auto library = getNDILibrary();
        if (!library || !library->isInitialized()) {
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
        if (!library || !library->isInitialized()) {
            KORVEL_LOG(korvel::logging::Info, Tag,
                       "Cannot stop finding sources: NDI plugin not initialized");
            return 3;
        }
        library->stopFindingSources();
        return 0;
    });
}

bool HaveSourcesChanged() {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    return library && library->haveSourcesChanged();
}

int32_t BeginQuerySources() {
    return callGuarded([]() -> int32_t {
        auto library = getNDILibrary();
        if (!library || !library->hasFinder())
            return 1;
        library->beginQuerySources();
        return 0;
    });
}

int32_t EndQuerySources() {
    return callGuarded([]() -> int32_t {
        auto library = getNDILibrary();
        if (!library || !library->hasFinder())
            return 1;
        library->endQuerySources();
        return 0;
    });
}

int32_t GetSourceCount(int* count) {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    if (!count || !library)
        return 1;
    *count = library->getSourceCount();
    return 0;
}

int32_t GetSourcesStringLengths(int* nameLength, int* urlLength, int index) {
    return callGuarded([=]() -> int32_t {
        if (!nameLength || !urlLength)
            return 1;
        // A copy taken under the list's lock: whole even while the finding thread rebuilds
        // the list outside a query.
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        NDISource source;
        if (!library || !library->getNDISource(index, source))
            return 1;
        *nameLength = static_cast<int>(source.name.size() + 2);
        *urlLength = static_cast<int>(source.urlAddress.size() + 2);
        return 0;
    });
}

int32_t GetSourceAtIndex(char* name, char* urlAddress, int index) {
    return callGuarded([=]() -> int32_t {
        if (!name || !urlAddress)
            return 1;
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        NDISource source;
        if (!library || !library->getNDISource(index, source))
            return 1;
        std::memcpy(name, source.name.c_str(), source.name.size() + 1);
        std::memcpy(urlAddress, source.urlAddress.c_str(), source.urlAddress.size() + 1);
        return 0;
    });
}
