/*
 * Answers two questions about the running system, the calling thread's id and the machine's DNS
 * host name in UTF-8, with "localhost" when the name query fails.
 */
#include "platform/os/SystemInfo.h"

#include <windows.h>

#include "platform/os/WideText.h"

namespace korvel::os {

uint32_t SystemInfo::currentThreadId() {
    return static_cast<uint32_t>(::GetCurrentThreadId());
}

std::string SystemInfo::hostName() {
    wchar_t name[256] = {};
    DWORD length = static_cast<DWORD>(sizeof(name) / sizeof(name[0]));
    if (::GetComputerNameExW(ComputerNameDnsHostname, name, &length) == FALSE || length == 0) {
        return "localhost";
    }
    return WideText::toUtf8(name);
}

}  // namespace korvel::os
