/*
 * Hands each box to the installed hook, or prints it to standard error, and answers OK either way.
 */
#include "platform/os/MessageBox.h"

#include <cstdio>
#include <mutex>

namespace korvel::os {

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
        // The hook is copied under the lock and called after its release, so it may itself call
        // setTestHook without deadlocking.
        std::lock_guard<std::mutex> guard(hookLock());
        hook = testHook();
    }
    if (hook) {
        hook(caption, text);
    } else {
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
    }
    return MessageBoxOk;
}

void MessageBox::setTestHook(TestHook hook) {
    std::lock_guard<std::mutex> guard(hookLock());
    testHook() = std::move(hook);
}

}  // namespace korvel::os
