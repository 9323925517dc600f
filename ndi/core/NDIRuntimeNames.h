#pragma once

// Where korvel_NDI looks for an NDI runtime, per platform: the variables and file names the
// runtime loader tries, in its order, and what the log tells a user who has only the bundled
// runtime.

// The bundled runtime's file name, as the build names it.
#ifndef KORVEL_BUNDLED_NDI_RUNTIME_NAME
#error "KORVEL_BUNDLED_NDI_RUNTIME_NAME must name the bundled runtime's file"
#endif

struct NDIRuntimeNames {
    // The full path of a runtime library file; tried first when set.
    static constexpr const char* OverrideVariable = "KORVEL_NDI_RUNTIME";

    struct InstalledRuntime {
        const char* folderVariable;  // the folder the vendor's installation names
        const char* fileName;        // in that folder, and through the system's search
    };
#if defined(_WIN32)
    static constexpr InstalledRuntime Installed[] = {
        {"NDI_RUNTIME_DIR_V6", "Processing.NDI.Lib.x64.dll"},
        {"NDI_RUNTIME_DIR_V5", "Processing.NDI.Lib.x64.dll"},
    };
    static constexpr const char* InstallAdvice =
        "install the NDI runtime with the vendor's installer (it sets NDI_RUNTIME_DIR_V6)";
#else
    static constexpr InstalledRuntime Installed[] = {
        {"NDI_RUNTIME_DIR_V6", "libndi.so.6"},
        {"NDI_RUNTIME_DIR_V5", "libndi.so.5"},
    };
    static constexpr const char* InstallAdvice =
        "copy the NDI SDK's libndi.so.6 to /usr/local/lib and run ldconfig, or set "
        "NDI_RUNTIME_DIR_V6 to its folder";
#endif

    // Beside korvel_NDI's own file.
    static constexpr const char* BundledFileName = KORVEL_BUNDLED_NDI_RUNTIME_NAME;
};
