#include "platform/os/win/OsSdk.h"

#include <mutex>

namespace korvel::os {

static_assert(MessageBoxOk == IDOK, "the layer's OK is the system's");

namespace {

std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}

MessageBox::TestHook& testHook() {
    static MessageBox::TestHook hook;
    return hook;
}

}  // namespace

int MessageBox::show(const std::string& caption, const std::string& text) {
    MessageBox::TestHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock());
        hook = testHook();
    }
    if (hook) {
        hook(caption, text);
        return MessageBoxOk;
    }
    // Modal, no owner window, one OK button: returns once the user has closed it.
    return ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK);
}

void MessageBox::setTestHook(TestHook hook) {
    std::lock_guard<std::mutex> guard(hookLock());
    testHook() = std::move(hook);
}

}  // namespace korvel::os
