#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/DebugOutput.h"

namespace korvel::os {

// A debugger output for tests: keeps every text instead of sending it anywhere. Narrow text is
// kept with each byte widened. Any thread may write.
class ScriptedDebugOutput : public DebugOutput {
public:
    void write(const wchar_t* text) override;
    void write(const char* text) override;

    std::vector<std::wstring> texts() const;

private:
    mutable std::mutex lock;
    std::vector<std::wstring> written;
};

}  // namespace korvel::os
