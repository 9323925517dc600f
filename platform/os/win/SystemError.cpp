/*
 * Turns a Windows error code into one log line: the system's message in UTF-8 with trailing
 * blanks, line breaks and full stops cut, then the code in brackets.
 */
#include "platform/os/win/SystemError.h"

#include <cstdio>

#include "platform/os/WideText.h"

namespace korvel::os {

std::string describeSystemError(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string described = length > 0 && text != nullptr ? WideText::toUtf8(text) : "";
    if (text != nullptr) {
        ::LocalFree(text);
    }
    // The system's texts end with a line break; a log line must not.
    while (!described.empty() && (described.back() == '\n' || described.back() == '\r' ||
                                  described.back() == ' ' || described.back() == '.')) {
        described.pop_back();
    }
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    // On an English system code 5 gives "Access is denied (error 5)"; a code without a system text
    // gives just "error" and its number.
    return described.empty() ? number : described + " (" + number + ")";
}

}  // namespace korvel::os
