#pragma once

#include <string>

// Wide text of the platform (UTF-16 on Windows, UTF-32 elsewhere) to UTF-8 and back.
namespace korvel::os {

class WideText {
public:
    // Unpaired surrogates and values beyond U+10FFFF become U+FFFD.
    static std::string toUtf8(const wchar_t* text);
    // Invalid UTF-8 bytes become U+FFFD.
    static std::wstring fromUtf8(const std::string& text);
};

}  // namespace korvel::os
