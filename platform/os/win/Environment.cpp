#include "platform/os/Environment.h"

#include <windows.h>

#include "platform/os/WideText.h"

// The process's own environment block, which programs it starts inherit; the C runtime's
// copy (getenv) is read once at start-up and does not see later changes.
namespace korvel::os {

std::string Environment::get(const char* name) {
    if (name == nullptr) {
        return {};
    }
    const std::wstring wideName = WideText::fromUtf8(name);
    std::wstring value(64, L'\0');
    for (;;) {
        const DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(),
                                                       static_cast<DWORD>(value.size()));
        if (length == 0) {
            return {};
        }
        if (length < value.size()) {
            value.resize(length);
            return WideText::toUtf8(value.c_str());
        }
        // Too small: the length asked for includes the terminating zero.
        value.assign(length, L'\0');
    }
}

bool Environment::set(const char* name, const std::string& value) {
    return name != nullptr && ::SetEnvironmentVariableW(WideText::fromUtf8(name).c_str(),
                                                        WideText::fromUtf8(value).c_str()) != FALSE;
}

bool Environment::unset(const char* name) {
    if (name == nullptr) {
        return false;
    }
    if (::SetEnvironmentVariableW(WideText::fromUtf8(name).c_str(), nullptr) != FALSE) {
        return true;
    }
    return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND;
}

}  // namespace korvel::os
