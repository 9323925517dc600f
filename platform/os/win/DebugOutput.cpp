#include "platform/os/win/OsSdk.h"

#include <mutex>

namespace korvel::os {

namespace {

std::mutex& hookLock() {
    static std::mutex lock;
    return lock;
}

DebugOutput::TestHook& testHook() {
    static DebugOutput::TestHook hook;
    return hook;
}

}  // namespace

void DebugOutput::write(const wchar_t* text) {
    if (!text) {
        return;
    }
    DebugOutput::TestHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock());
        hook = testHook();
    }
    if (hook) {
        hook(text);
    } else {
        ::OutputDebugStringW(text);
    }
}

void DebugOutput::write(const char* text) {
    if (!text) {
        return;
    }
    DebugOutput::TestHook hook;
    {
        std::lock_guard<std::mutex> guard(hookLock());
        hook = testHook();
    }
    if (hook) {
        std::wstring wide;
        for (const char* c = text; *c; ++c) {
            wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
        }
        hook(wide);
    } else {
        ::OutputDebugStringA(text);
    }
}

void DebugOutput::setTestHook(TestHook hook) {
    std::lock_guard<std::mutex> guard(hookLock());
    testHook() = std::move(hook);
}

}  // namespace korvel::os
