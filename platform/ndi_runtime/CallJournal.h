#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace ndi_runtime {

// The ordered record of API calls. An entry is opened when the call starts, so the order is the
// order of the calls; a result can be appended when the call ends.
class CallJournal {
public:
    static constexpr size_t MaxEntries = 200000;

    uint64_t open(const char* function, std::string arguments);
    void close(uint64_t sequence, const std::string& result);
    void record(const char* function, std::string arguments) {
        open(function, std::move(arguments));
    }

    std::vector<ndi_runtime_test::JournalEntry> entries() const;
    std::vector<ndi_runtime_test::JournalEntry> entries(const std::string& function) const;
    void clear();

    // Argument formatting shared by the API functions.
    static std::string text(const char* s);  // "\"s\"" or "null"
    static std::string flag(bool b) { return b ? "true" : "false"; }
    static std::string fourCC(int value);

private:
    mutable std::mutex lock;
    std::deque<ndi_runtime_test::JournalEntry> journal;
    uint64_t nextSequence = 1;
};

}  // namespace ndi_runtime
