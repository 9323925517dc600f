#include "ndi/api/LifecycleExports.h"

#include "logging/Log.h"
#include "ndi/api/CallGuard.h"
#include "ndi/core/NDILibrary.h"

namespace {
constexpr const char* Tag = "korvel NDI";
}  // namespace

std::string GetLibraryInfo() {
    std::string info;
    info.append("korvel NDI - 1.1.0 \n");
    info.append("Copyright (c) the korvel developers. All rights reserved.\n");
    info.append("Using NDI version:\n");
    info.append(getNDILibrary()->GetNDIversion());
    return info;
}

int32_t InitializeNDI() {
    return callGuarded([]() -> int32_t {
        if (!getNDILibrary()->initialize())
            return 1;
        KORVEL_LOG(korvel::logging::Debug, Tag, "%s", GetLibraryInfo().c_str());
        return 0;
    });
}

int32_t ShutdownNDI() {
    return callGuarded([]() -> int32_t {
        KORVEL_LOG(korvel::logging::Debug, Tag, "korvel NDI shutting down ...");
        getNDILibrary()->shutDown();
        return 0;
    });
}
