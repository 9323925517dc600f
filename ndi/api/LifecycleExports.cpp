/*
 * Serves the process-wide exports from the shared NDILibrary that getNDILibrary() hands out: the
 * version text, start-up and shutdown. Each call takes its own shared_ptr, so the object outlives
 * the call even if the global reference is released meanwhile. An empty pointer means the library
 * is already gone, and start-up and shutdown then give Failure.
 */
#include "ndi/api/LifecycleExports.h"

#include "logging/Log.h"
#include "ndi/api/CallGuard.h"
#include "ndi/api/TextExport.h"
#include "ndi/library/NDILibrary.h"

namespace {
constexpr const char* Tag = "korvel NDI";
}  // namespace

std::string GetLibraryInfo() {
    std::string info;
    info.append("korvel NDI - " KORVEL_VERSION_TEXT " \n");
    info.append(KORVEL_RIGHTS_TEXT "\n");
    info.append("Using NDI version:\n");
    // Once the library's objects are gone at unload there is no runtime to ask.
    if (const std::shared_ptr<NDILibrary> library = getNDILibrary())
        info.append(library->GetNDIversion());
    return info;
}

int32_t GetLibraryInfoText(char* buffer, int32_t capacity, int32_t* length) {
    // The text is built inside the guard, so a failed allocation gives Failure instead of an
    // exception in the host.
    return callGuarded([&] { return copyTextOut(GetLibraryInfo(), buffer, capacity, length); });
}

int32_t InitializeNDI() {
    return callGuarded([] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library || !library->initialize())
            return ExportStatus::Failure;
        // Logged after initialize() has succeeded, so the version is asked of a runtime that is
        // up.
        KORVEL_LOG(korvel::logging::Debug, Tag, "%s", GetLibraryInfo().c_str());
        return ExportStatus::Success;
    });
}

int32_t ShutdownNDI() {
    return callGuarded([] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library)
            return ExportStatus::Failure;
        KORVEL_LOG(korvel::logging::Debug, Tag, "korvel NDI shutting down ...");
        library->shutDown();
        return ExportStatus::Success;
    });
}
