#pragma once

#include <functional>
#include <string>

// Text for an attached debugger. There is none here, so the text goes to
// standard error; tests see it through the hook instead.
namespace korvel::os {

class DebugOutput {
public:
    static void write(const wchar_t* text);
    // Narrow text (UTF-8); the hook sees each byte widened.
    static void write(const char* text);

    // An empty function restores standard error.
    using TestHook = std::function<void(const std::wstring& text)>;
    static void setTestHook(TestHook hook);
};

}  // namespace korvel::os
