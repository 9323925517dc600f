#include "platform/os/SharedLibrary.h"

#include <windows.h>

#include <utility>

#include "platform/os/LibraryFile.h"
#include "platform/os/WideText.h"
#include "platform/os/win/SystemError.h"

namespace korvel::os {

namespace {

HMODULE moduleOf(void* handle) {
    return static_cast<HMODULE>(handle);
}

}  // namespace

SharedLibrary::~SharedLibrary() {
    close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), path(std::move(other.path)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        close();
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
    }
    return *this;
}

bool SharedLibrary::open(const std::string& file, std::string* error) {
    close();
    std::string problem =
        LibraryFile::isFullPath(file) ? LibraryFile::problem(file) : "is not a full path";
    if (!problem.empty()) {
        if (error != nullptr) {
            *error = std::move(problem);
        }
        return false;
    }
    std::wstring wide = WideText::fromUtf8(file);
    // The search flags take only backslashes.
    for (wchar_t& c : wide) {
        c = c == L'/' ? L'\\' : c;
    }
    // No dialog of the system's about a missing drive or file: a failure is reported here.
    DWORD previousMode = 0;
    const BOOL modeSet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS, &previousMode);
    // The libraries it needs come from its own folder, the program's and the system's: never
    // from the working folder, which the plain search would also read.
    HMODULE module = ::LoadLibraryExW(
        wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    const DWORD failure = module == nullptr ? ::GetLastError() : ERROR_SUCCESS;
    if (modeSet) {
        ::SetThreadErrorMode(previousMode, nullptr);
    }
    if (module == nullptr) {
        if (error != nullptr) {
            *error = describeSystemError(failure);
        }
        return false;
    }
    handle = module;
    path = file;
    return true;
}

void* SharedLibrary::symbol(const char* name) const {
    if (handle == nullptr || name == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(::GetProcAddress(moduleOf(handle), name));
}

void SharedLibrary::keepLoaded() {
    if (handle != nullptr) {
        // Pins the module: no FreeLibrary unloads it any more.
        HMODULE pinned = nullptr;
        ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                             reinterpret_cast<LPCWSTR>(handle), &pinned);
    }
}

void SharedLibrary::close() {
    if (handle != nullptr) {
        ::FreeLibrary(moduleOf(handle));
        handle = nullptr;
    }
    path.clear();
}

std::string SharedLibrary::folderOf(const void* address) {
    HMODULE module = nullptr;
    if (::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(address), &module) == FALSE) {
        return {};
    }
    std::wstring file(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(module, file.data(), static_cast<DWORD>(file.size()));
        if (length == 0) {
            return {};
        }
        if (length < file.size()) {
            file.resize(length);
            break;
        }
        // Cut off: try again with more room (long paths may exceed MAX_PATH).
        file.assign(file.size() * 2, L'\0');
    }
    const size_t separator = file.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return {};
    }
    return WideText::toUtf8(file.substr(0, separator).c_str());
}

const char* SharedLibrary::separator() {
    return "\\";
}

}  // namespace korvel::os
