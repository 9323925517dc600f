/*
 * Wraps the C library's environment calls; a null name reads as empty or returns false.
 */
#include "platform/os/Environment.h"

#include <cstdlib>

namespace korvel::os {

std::string Environment::get(const char* name) {
    const char* value = name != nullptr ? std::getenv(name) : nullptr;
    // An unset variable reads the same as an empty one.
    return value != nullptr ? value : "";
}

bool Environment::set(const char* name, const std::string& value) {
    return name != nullptr && ::setenv(name, value.c_str(), 1) == 0;
}

bool Environment::unset(const char* name) {
    return name != nullptr && ::unsetenv(name) == 0;
}

}  // namespace korvel::os
