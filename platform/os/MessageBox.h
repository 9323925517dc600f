#pragma once

#include <functional>
#include <string>

// A modal message box with no owner window and a single OK button. There is no
// desktop here: the box is written to standard error and answered with OK at once.
namespace korvel::os {

constexpr int MessageBoxOk = 1;

class MessageBox {
public:
    // Returns the button the user chose (always MessageBoxOk).
    static int show(const std::string& caption, const std::string& text);

    // Tests see the boxes through this instead of standard error; never blocks.
    // An empty function restores standard error.
    using TestHook = std::function<void(const std::string& caption, const std::string& text)>;
    static void setTestHook(TestHook hook);
};

}  // namespace korvel::os
