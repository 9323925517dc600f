/*
 * Records each box under a lock; boxes returns a copy, which stays valid while other threads show
 * more.
 */
#include "platform/os/scripted/ScriptedMessageDialog.h"

namespace korvel::os {

int ScriptedMessageDialog::show(const std::string& caption, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    shown.push_back({caption, text});
    return MessageBoxOk;
}

std::vector<ScriptedMessageDialog::Box> ScriptedMessageDialog::boxes() const {
    std::lock_guard<std::mutex> guard(lock);
    return shown;
}

}  // namespace korvel::os
