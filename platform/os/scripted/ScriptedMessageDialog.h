#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/MessageDialog.h"

namespace korvel::os {

// A message box for tests: keeps every box shown and answers OK at once, never blocking.
class ScriptedMessageDialog : public MessageDialog {
public:
    struct Box {
        std::string caption;
        std::string text;
    };

    int show(const std::string& caption, const std::string& text) override;

    std::vector<Box> boxes() const;

private:
    mutable std::mutex lock;
    std::vector<Box> shown;
};

}  // namespace korvel::os
