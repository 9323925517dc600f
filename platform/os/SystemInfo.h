#pragma once

#include <cstdint>
#include <string>

// What log lines and the bundled runtime's source names tell about where they run.
namespace korvel::os {

class SystemInfo {
public:
    // The system's number of the calling thread, as debuggers and process tools show it.
    static uint32_t currentThreadId();
    // This computer's host name; "localhost" when the system cannot tell.
    static std::string hostName();
};

}  // namespace korvel::os
