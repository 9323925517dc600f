// A host in miniature that loads korvel_Capture.dll by its full path from a folder of
// plug-ins, the way an engine loads a native plug-in: its working folder is its own, and
// korvel_NDI.dll is not loaded yet (unless it is told to load it first). It says what it
// sees on standard output and ends with 42 when all went as a host expects.
//
//   korvel_capture_host.exe PLUGIN_FOLDER [--ndi-first]

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

std::wstring fileOf(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
    return std::wstring(path, length);
}

std::wstring folderOf(const std::wstring& file) {
    return file.substr(0, file.find_last_of(L"\\/"));
}

std::wstring fullPath(const std::wstring& path) {
    wchar_t full[MAX_PATH] = {};
    const DWORD length = ::GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return std::wstring(full, length);
}

bool sameFile(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(fullPath(a).c_str(), -1, fullPath(b).c_str(), -1, TRUE) ==
           CSTR_EQUAL;
}

template <typename Function>
Function exported(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        return 2;
    }
    const std::wstring plugins = argv[1];
    const bool ndiFirst = argc > 2 && std::wcscmp(argv[2], L"--ndi-first") == 0;
    // Not the plug-ins' folder: nothing is found there by the working folder.
    ::SetCurrentDirectoryW(folderOf(fileOf(nullptr)).c_str());
    if (::GetModuleHandleW(L"korvel_NDI.dll")) {
        std::printf("korvel_NDI.dll is loaded before the host loads anything\n");
        return 3;
    }
    HMODULE ndi = nullptr;
    if (ndiFirst) {
        ndi = ::LoadLibraryW((plugins + L"\\korvel_NDI.dll").c_str());
        if (!ndi) {
            std::printf("LoadLibrary korvel_NDI.dll failed: %lu\n", ::GetLastError());
            return 4;
        }
    }

    HMODULE capture = ::LoadLibraryW((plugins + L"\\korvel_Capture.dll").c_str());
    if (!capture) {
        std::printf("LoadLibrary korvel_Capture.dll failed: %lu\n", ::GetLastError());
        return 10;
    }
    std::printf("korvel_Capture.dll loaded\n");
    auto initialize = exported<int32_t (*)()>(capture, "Initialize");
    auto enableAudio = exported<int32_t (*)(bool)>(capture, "EnableAudio");
    auto shutdown = exported<int32_t (*)()>(capture, "Shutdown");
    if (!initialize || !enableAudio || !shutdown) {
        return 11;
    }
    if (initialize() != 0) {
        std::printf("Initialize failed\n");
        return 12;
    }
    HMODULE bound = ::GetModuleHandleW(L"korvel_NDI.dll");
    if (!bound || !sameFile(fileOf(bound), plugins + L"\\korvel_NDI.dll")) {
        std::printf("korvel_NDI.dll bound from %ls\n", bound ? fileOf(bound).c_str() : L"nowhere");
        return 13;
    }
    if (ndiFirst && bound != ndi) {
        std::printf("another korvel_NDI.dll than the host's\n");
        return 14;
    }
    // No sender yet: refused, through korvel_NDI.
    if (enableAudio(true) != 1 || shutdown() != 0) {
        std::printf("EnableAudio or Shutdown answered wrongly\n");
        return 15;
    }
    ::FreeLibrary(capture);
    // korvel_Capture's hold on korvel_NDI goes with it; the host's own stays.
    if (static_cast<bool>(::GetModuleHandleW(L"korvel_NDI.dll")) != ndiFirst) {
        std::printf("korvel_NDI.dll %s after korvel_Capture.dll was unloaded\n",
                    ndiFirst ? "unloaded" : "still loaded");
        return 16;
    }
    if (ndi) {
        ::FreeLibrary(ndi);
    }
    std::printf("done\n");
    return 42;
}
