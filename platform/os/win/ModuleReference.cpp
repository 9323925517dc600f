#include "platform/os/ModuleReference.h"

#include "platform/os/ProcessLifetime.h"

#include <windows.h>

#include <utility>

namespace korvel::os {

ModuleReference ModuleReference::acquire() {
    ModuleReference reference;
    HMODULE module = nullptr;
    // The module that holds this function: korvel_os is linked into each plug-in.
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<LPCWSTR>(&ModuleReference::acquire),
                             &module) != FALSE) {
        reference.module = module;
    }
    return reference;
}

ModuleReference::~ModuleReference() {
    if (module != nullptr) {
        ::FreeLibrary(static_cast<HMODULE>(module));
    }
}

ModuleReference::ModuleReference(ModuleReference&& other) noexcept
    : module(std::exchange(other.module, nullptr)) {}

ModuleReference& ModuleReference::operator=(ModuleReference&& other) noexcept {
    if (this != &other) {
        if (module != nullptr) {
            ::FreeLibrary(static_cast<HMODULE>(module));
        }
        module = std::exchange(other.module, nullptr);
    }
    return *this;
}

void ModuleReference::releaseAndEndThread() {
    HMODULE held = static_cast<HMODULE>(std::exchange(module, nullptr));
    if (held != nullptr) {
        // Never returns: the last reference may unmap the code this call came from.
        ::FreeLibraryAndExitThread(held, 0);
    }
}

bool ModuleReference::processIsExiting() {
    return ProcessLifetime::isExiting();
}

}  // namespace korvel::os
