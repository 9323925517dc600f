#pragma once

#include <string>

// The process's environment variables, as UTF-8 text on every platform.
namespace korvel::os {

class Environment {
public:
    // The value of `name`; empty when it is not set.
    static std::string get(const char* name);
    // Sets `name` for this process and the programs it starts; false when the system refuses.
    static bool set(const char* name, const std::string& value);
    // Removes `name`; true also when it was not set.
    static bool unset(const char* name);
};

}  // namespace korvel::os
