/*
 * Stores texts under a lock and hands out a copy of them, so a test can read while other threads
 * write. Null is ignored.
 */
#include "platform/os/scripted/ScriptedDebugOutput.h"

namespace korvel::os {

void ScriptedDebugOutput::write(const wchar_t* text) {
    if (!text) {
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    written.emplace_back(text);
}

void ScriptedDebugOutput::write(const char* text) {
    if (!text) {
        return;
    }
    std::wstring wide;
    for (const char* c = text; *c; ++c) {
        // Goes through unsigned char so that byte 0xE9 becomes 0x00E9 and is not sign-extended.
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*c));
    }
    std::lock_guard<std::mutex> guard(lock);
    written.push_back(std::move(wide));
}

std::vector<std::wstring> ScriptedDebugOutput::texts() const {
    std::lock_guard<std::mutex> guard(lock);
    return written;
}

}  // namespace korvel::os
