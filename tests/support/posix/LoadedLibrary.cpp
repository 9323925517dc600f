/*
 * Owns one dlopen reference and gives it back once, on close, destruction or move assignment.
 * Opening does not throw: a failed load leaves the handle null and the reason in failure, and
 * lookups then return null.
 */
#include "tests/support/LoadedLibrary.h"

#include <dlfcn.h>

#include <utility>

namespace korvel::test {

namespace {

// dlerror clears its message when read, so it is called once and straight after the failing call.
std::string lastError() {
    const char* why = dlerror();
    return why != nullptr ? why : "unknown error";
}

}  // namespace

LoadedLibrary::LoadedLibrary(const std::string& file, Scope scope) : path(file) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call.
    handle = dlopen(file.c_str(), RTLD_NOW | (scope == Scope::Global ? RTLD_GLOBAL : RTLD_LOCAL));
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
    // RTLD_NOLOAD loads nothing, but a hit still raises the reference count, which the returned
    // object gives back.
    library.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
    return library;
}

bool LoadedLibrary::isLoaded(const std::string& file) {
    // The temporary drops its reference at once, so asking leaves the count unchanged.
    return ifLoaded(file).isOpen();
}

bool LoadedLibrary::close() {
    if (handle == nullptr) {
        return true;
    }
    const bool closed = dlclose(handle) == 0;
    // Cleared even when dlclose fails, so a second close does nothing and returns true.
    handle = nullptr;
    if (!closed) {
        failure = lastError();
    }
    return closed;
}

void* LoadedLibrary::symbol(const char* name) const {
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

}  // namespace korvel::test
