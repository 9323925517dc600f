#include "platform/os/ModuleReference.h"

#include "platform/os/ProcessLifetime.h"

#include <utility>

namespace korvel::os {

// Unloading a shared object here waits for no thread: there is nothing to hold.
ModuleReference ModuleReference::acquire() {
    return {};
}

ModuleReference::~ModuleReference() = default;

ModuleReference::ModuleReference(ModuleReference&& other) noexcept
    : module(std::exchange(other.module, nullptr)) {}

ModuleReference& ModuleReference::operator=(ModuleReference&& other) noexcept {
    module = std::exchange(other.module, nullptr);
    return *this;
}

void ModuleReference::releaseAndEndThread() {
    module = nullptr;
}

bool ModuleReference::processIsExiting() {
    return ProcessLifetime::isExiting();
}

}  // namespace korvel::os
