#pragma once

#include <memory>
#include <string>

#include "platform/os/ProcessWide.h"

// A modal message box with no owner window and a single OK button: the system's on Windows,
// which blocks until the user closes it (tests always put a ScriptedMessageDialog in place).
// Without a desktop (Linux) the box is written to standard error and answered with OK at once.
namespace korvel::os {

constexpr int MessageBoxOk = 1;

class MessageDialog {
public:
    virtual ~MessageDialog() = default;

    // Shows the box and returns the button the user chose (MessageBoxOk), or 0 when the
    // system could not show it.
    virtual int show(const std::string& caption, const std::string& text);

    // The process's message box: the platform's own, or a test's replacement.
    static std::shared_ptr<MessageDialog> current() {
        return ProcessWide<MessageDialog>::current();
    }
};

}  // namespace korvel::os
