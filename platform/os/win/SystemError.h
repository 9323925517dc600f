#pragma once

#include <windows.h>

#include <string>

namespace korvel::os {

// The system's text for an error code of GetLastError, in UTF-8 and on one line, followed
// by the code itself.
std::string describeSystemError(DWORD code);

}  // namespace korvel::os
