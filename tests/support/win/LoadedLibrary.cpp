/*
 * Holds one reference to a DLL and gives it back once, on close, destruction or move assignment.
 * File names are UTF-8 and are widened for the system calls. A failed load does not throw: the
 * handle stays null, failure holds the error code as text, and lookups return null.
 */
#include "tests/support/LoadedLibrary.h"

#include <windows.h>

#include <utility>

#include "platform/os/WideText.h"

namespace korvel::test {

namespace {

// The code belongs to the thread's latest system call, so this has to run before another call can
// change it. Code 126 gives "system error 126".
std::string lastError() {
    return "system error " + std::to_string(::GetLastError());
}

HMODULE moduleOf(void* handle) {
    return static_cast<HMODULE>(handle);
}

}  // namespace

// A DLL's names serve lookups through its handle only: Scope has no meaning here.
LoadedLibrary::LoadedLibrary(const std::string& file, Scope /*scope*/) : path(file) {
    handle = ::LoadLibraryW(korvel::os::WideText::fromUtf8(file).c_str());
    if (handle == nullptr) {
        failure = lastError();
    }
}

LoadedLibrary::~LoadedLibrary() {
    close();
}

LoadedLibrary::LoadedLibrary(LoadedLibrary&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)),
      path(std::move(other.path)),
      failure(std::move(other.failure)) {}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        // The library held so far is released first; overwriting its handle would keep it loaded.
        close();
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
        failure = std::move(other.failure);
    }
    return *this;
}

LoadedLibrary LoadedLibrary::ifLoaded(const std::string& file) {
    LoadedLibrary library;
    library.path = file;
    // Stays null when the DLL is not loaded, which leaves the result closed and without a failure
    // text.
    HMODULE module = nullptr;
    // A handle of its own (the reference count goes up), as with dlopen(RTLD_NOLOAD).
    if (::GetModuleHandleExW(0, korvel::os::WideText::fromUtf8(file).c_str(), &module) != FALSE) {
        library.handle = module;
    }
    return library;
}

bool LoadedLibrary::isLoaded(const std::string& file) {
    // The temporary gives its reference back at once, so asking does not keep the DLL loaded.
    return ifLoaded(file).isOpen();
}

bool LoadedLibrary::close() {
    if (handle == nullptr) {
        return true;
    }
    // This lowers the reference count; the DLL is unloaded only when no other reference is left.
    const bool closed = ::FreeLibrary(moduleOf(handle)) != FALSE;
    // Forgotten even after a failure, so the destructor does not release it a second time.
    handle = nullptr;
    if (!closed) {
        failure = lastError();
    }
    return closed;
}

void* LoadedLibrary::symbol(const char* name) const {
    // The cast is needed because GetProcAddress returns a function pointer. It finds exported
    // names only, with exact case, and gives null for others.
    return handle != nullptr ? reinterpret_cast<void*>(::GetProcAddress(moduleOf(handle), name))
                             : nullptr;
}

}  // namespace korvel::test
