/*
 * Prints the box as caption and text on standard error and answers OK without waiting.
 */
#include "platform/os/MessageDialog.h"

#include <cstdio>

namespace korvel::os {

int MessageDialog::show(const std::string& caption, const std::string& text) {
    std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
    return MessageBoxOk;
}

}  // namespace korvel::os
