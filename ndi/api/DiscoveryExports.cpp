/*
 * Carries the host's source discovery calls to the shared NDILibrary and turns the outcomes into
 * status numbers. Each body fetches its own shared reference, which keeps the library alive for
 * the call, and tests it before use. A finding thread fills the list in the background, while the
 * host reads it by index between the begin and end of a query. Results go to the caller's pointers
 * only after the checks have passed.
 */
#include "ndi/api/DiscoveryExports.h"

#include <cstring>

#include "logging/Log.h"
#include "ndi/api/CallGuard.h"
#include "ndi/library/NDILibrary.h"

namespace {

constexpr const char* Tag = "korvel NDI";

}  // namespace

int32_t StartFindingSources(int timeout) {
    return callGuarded([timeout] {
        auto library = getNDILibrary();
        // The null test comes first because the library can already be gone at unload; both cases
        // report NotInitialized, which the host sees as 3.
        if (!library || !library->isInitialized()) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "Cannot start finding sources: NDI plugin not initialized");
            return ExportStatus::NotInitialized;
        }
        // Taken as unsigned, a negative interval would put the finding thread to sleep for
        // weeks, and every stop would wait for it.
        if (timeout < 0) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "Cannot start finding sources: invalid timeout %d ms", timeout);
            return ExportStatus::Failure;
        }
        // Zero passes the check above, so only negative intervals are turned away.
        library->startFindingSources(timeout);
        return ExportStatus::Success;
    });
}

int32_t StopFindingSources() {
    return callGuarded([] {
        auto library = getNDILibrary();
        if (!library || !library->isInitialized()) {
            // Logged as Info, unlike the same condition in StartFindingSources, which is an Error.
            KORVEL_LOG(korvel::logging::Info, Tag,
                       "Cannot stop finding sources: NDI plugin not initialized");
            return ExportStatus::NotInitialized;
        }
        library->stopFindingSources();
        return ExportStatus::Success;
    });
}

bool HaveSourcesChanged() {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    // A missing library reads as "not changed", since a bool leaves no room for a status.
    return library && library->haveSourcesChanged();
}

int32_t BeginQuerySources() {
    return callGuarded([] {
        auto library = getNDILibrary();
        // The test is for the finder, not for initialisation, so a call before InitializeNDI gives
        // Failure (1) and not NotInitialized (3).
        if (!library || !library->hasFinder())
            return ExportStatus::Failure;
        library->beginQuerySources();
        return ExportStatus::Success;
    });
}

int32_t EndQuerySources() {
    return callGuarded([] {
        auto library = getNDILibrary();
        if (!library || !library->hasFinder())
            return ExportStatus::Failure;
        library->endQuerySources();
        return ExportStatus::Success;
    });
}

int32_t GetSourceCount(int* count) {
    return callUnguarded([count] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        // On Failure the caller's count keeps its old value.
        if (!count || !library)
            return ExportStatus::Failure;
        *count = library->getSourceCount();
        return ExportStatus::Success;
    });
}

int32_t GetSourcesStringLengths(int* nameLength, int* urlLength, int index) {
    return callGuarded([=] {
        if (!nameLength || !urlLength)
            return ExportStatus::Failure;
        // A copy taken under the list's lock: whole even while the finding thread rebuilds
        // the list outside a query.
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        NDISource source;
        // The lookup fills the local copy and fails for a bad index, so neither length is written
        // unless both are known.
        if (!library || !library->getNDISource(index, source))
            return ExportStatus::Failure;
        *nameLength = static_cast<int>(source.name.size() + 2);
        *urlLength = static_cast<int>(source.urlAddress.size() + 2);
        return ExportStatus::Success;
    });
}

int32_t GetSourceAtIndex(char* name, char* urlAddress, int index) {
    return callGuarded([=] {
        if (!name || !urlAddress)
            return ExportStatus::Failure;
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        NDISource source;
        if (!library || !library->getNDISource(index, source))
            return ExportStatus::Failure;
        // The extra byte copies the terminator: a name of 3 bytes writes 4, within the 5 that
        // GetSourcesStringLengths reports for it.
        std::memcpy(name, source.name.c_str(), source.name.size() + 1);
        std::memcpy(urlAddress, source.urlAddress.c_str(), source.urlAddress.size() + 1);
        return ExportStatus::Success;
    });
}
