#include "capture/KorvelNdiBinding.h"

#if defined(_WIN32)

#include <windows.h>

#include <delayimp.h>

#include <string>

#include "logging/Log.h"
#include "platform/os/ModuleReference.h"
#include "platform/os/SharedLibrary.h"
#include "platform/os/WideText.h"

namespace {

constexpr const char* Tag = "korvel Capture";
constexpr const char* NdiFile = "korvel_NDI.dll";
constexpr const wchar_t* NdiFileWide = L"korvel_NDI.dll";

// A reference to korvel_NDI: the one loaded in the process, else the one beside this DLL.
HMODULE loadKorvelNdi() {
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(0, NdiFileWide, &module)) {
        return module;
    }
    const std::string folder =
        korvel::os::SharedLibrary::folderOf(reinterpret_cast<const void*>(&loadKorvelNdi));
    if (folder.empty()) {
        return nullptr;
    }
    const std::wstring path = korvel::os::WideText::fromUtf8(folder + "\\" + NdiFile);
    // Its own dependencies from its folder and the system's, never the working folder.
    return ::LoadLibraryExW(path.c_str(), nullptr,
                            LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

// The delayed binding's own load of korvel_NDI: the one bind() found (the helper keeps no
// reference of its own then), instead of a search by name. Every call of korvel_NDI comes
// from an export that bound it first; were one to come earlier, it would load korvel_NDI
// here for the rest of the process.
FARPROC WINAPI onDelayLoad(unsigned notification, PDelayLoadInfo info) {
    if (notification == dliNotePreLoadLibrary && info && info->szDll &&
        ::lstrcmpiA(info->szDll, NdiFile) == 0) {
        HMODULE module = ::GetModuleHandleW(NdiFileWide);
        return reinterpret_cast<FARPROC>(module ? module : loadKorvelNdi());
    }
    return nullptr;
}

}  // namespace

KorvelNdiBinding::KorvelNdiBinding() {
    __pfnDliNotifyHook2 = &onDelayLoad;
}

KorvelNdiBinding::~KorvelNdiBinding() {
    if (module && !korvel::os::ModuleReference::processIsExiting()) {
        ::FreeLibrary(static_cast<HMODULE>(module));
    }
}

bool KorvelNdiBinding::bind() {
    if (module) {
        return true;
    }
    // Loaded here, not by the delayed binding: that one raises an exception nothing would
    // catch when it cannot load the library. Each function is bound at its first call then
    // (this linker leaves no table to bind them all at once by).
    module = loadKorvelNdi();
    if (!module) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Cannot load %s beside korvel_Capture.dll (%lu)",
                   NdiFile, static_cast<unsigned long>(::GetLastError()));
        return false;
    }
    return true;
}

#else

KorvelNdiBinding::KorvelNdiBinding() = default;

KorvelNdiBinding::~KorvelNdiBinding() = default;

bool KorvelNdiBinding::bind() {
    return true;
}

#endif
