/*
 * Asks the system for the calling thread's id and the host name, which falls back to "localhost"
 * on failure.
 */
#include "platform/os/SystemInfo.h"

#include <unistd.h>

#include <climits>

namespace korvel::os {

uint32_t SystemInfo::currentThreadId() {
    return static_cast<uint32_t>(::gettid());
}

std::string SystemInfo::hostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

}  // namespace korvel::os
