// Linked into every Windows test program (see korvel_add_gtest): a real message box blocks
// until someone closes it, and under Wine it can hang a test to its timeout. For the whole
// program the box goes to standard error instead and is answered with OK at once; a test
// that looks at the boxes puts its own replacement in place over this one.

#include <cstdio>
#include <memory>
#include <string>

#include "platform/os/MessageDialog.h"
#include "platform/os/ProcessWide.h"

namespace {

class StandardErrorDialog : public korvel::os::MessageDialog {
public:
    int show(const std::string& caption, const std::string& text) override {
        std::fprintf(stderr, "[message box] %s: %s\n", caption.c_str(), text.c_str());
        return korvel::os::MessageBoxOk;
    }
};

const korvel::os::ProcessWide<korvel::os::MessageDialog>::Replacement noRealBox(
    std::make_shared<StandardErrorDialog>());

}  // namespace
