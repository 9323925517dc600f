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
    // For a runtime found in one of the vendor's places and passed over.
    static constexpr const char* ReplaceAdvice =
        "install the current NDI runtime (version 6) in its place with the vendor's installer";
#else
    static constexpr InstalledRuntime Installed[] = {
        {"NDI_RUNTIME_DIR_V6", "libndi.so.6"},
        {"NDI_RUNTIME_DIR_V5", "libndi.so.5"},
    };
    static constexpr const char* InstallAdvice =
        "copy the NDI SDK's libndi.so.6 to /usr/local/lib and run ldconfig, or set "
        "NDI_RUNTIME_DIR_V6 to its folder";
    static constexpr const char* ReplaceAdvice =
        "put the current NDI SDK's libndi.so.6 (version 6) in its place";
#endif
    // For a runtime named by OverrideVariable and passed over.
    static constexpr const char* OverrideAdvice =
        "point KORVEL_NDI_RUNTIME at the current NDI runtime (version 6), or unset it";
    // For a bundled runtime that cannot be used.
    static constexpr const char* BundledAdvice = "copy korvel_NDI's plug-in folder again, whole";

    // Beside korvel_NDI's own file.
    static constexpr const char* BundledFileName = KORVEL_BUNDLED_NDI_RUNTIME_NAME;
};
