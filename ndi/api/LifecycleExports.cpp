#include "ndi/api/LifecycleExports.h"

#include "logging/Log.h"
#include "ndi/api/CallGuard.h"
#include "ndi/library/NDILibrary.h"

namespace {
constexpr const char* Tag = "korvel NDI";
}  // namespace

std::string GetLibraryInfo() {
    std::string info;
    info.append("korvel NDI - 1.1.0 \n");
    info.append("Copyright (c) the korvel developers. All rights reserved.\n");
    info.append("Using NDI version:\n");
    // Once the library's objects are gone at unload there is no runtime to ask.
    if (const std::shared_ptr<NDILibrary> library = getNDILibrary())
        info.append(library->GetNDIversion());
    return info;
}

int32_t InitializeNDI() {
    return callGuarded([]() -> int32_t {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library || !library->initialize())
            return 1;
        KORVEL_LOG(korvel::logging::Debug, Tag, "%s", GetLibraryInfo().c_str());
        return 0;
    });
}

int32_t ShutdownNDI() {
    return callGuarded([]() -> int32_t {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library)
            return 1;
        KORVEL_LOG(korvel::logging::Debug, Tag, "korvel NDI shutting down ...");
        library->shutDown();
        return 0;
    });
}
