#include "platform/os/MessageDialog.h"

#include <windows.h>

namespace korvel::os {

static_assert(MessageBoxOk == IDOK, "the layer's OK is the system's");

int MessageDialog::show(const std::string& caption, const std::string& text) {
    // Modal, no owner window, one OK button: returns once the user has closed it.
    return ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

}  // namespace korvel::os
