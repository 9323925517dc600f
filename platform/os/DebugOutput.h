#pragma once

#include <memory>

#include "platform/os/ProcessWide.h"

// Text for an attached debugger (OutputDebugString on Windows). Linux has none, so the text
// goes to standard error there; a test sees it through a replacement
// (ProcessWide<DebugOutput>).
namespace korvel::os {

class DebugOutput {
public:
    virtual ~DebugOutput() = default;

    // Null text is ignored.
    virtual void write(const wchar_t* text);
    // Narrow text (UTF-8).
    virtual void write(const char* text);

    // The debugger output every caller uses: the process's own, or a test's replacement.
    static std::shared_ptr<DebugOutput> current() { return ProcessWide<DebugOutput>::current(); }
};

}  // namespace korvel::os
