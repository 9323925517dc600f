#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace ndi_runtime {

// The ordered record of API calls, kept only while recording is on (a test control). An entry
// is opened when the call starts, so the order is the order of the calls; a result can be
// appended when the call ends. While recording is off the texts are not even built.
class CallJournal {
public:
    // The newest entries kept, and the longest argument text kept of one entry.
    static constexpr size_t MaxEntries = 100000;
    static constexpr size_t MaxArgumentBytes = 512;

    bool isOn() const { return on.load(std::memory_order_relaxed); }
    void setOn(bool recording) { on.store(recording, std::memory_order_relaxed); }

    // `describe` builds the arguments' text; it is called only while recording. Returns the
    // entry's sequence number, 0 when nothing was recorded.
    template <typename Describe>
    uint64_t open(const char* function, Describe describe) {
        return isOn() ? openEntry(function, describe()) : 0;
    }
    template <typename Describe>
    void close(uint64_t sequence, Describe result) {
        if (sequence != 0) {
            closeEntry(sequence, result());
        }
    }
    template <typename Describe>
    void record(const char* function, Describe describe) {
        open(function, describe);
    }

    std::vector<ndi_runtime_test::JournalEntry> entries() const;
    std::vector<ndi_runtime_test::JournalEntry> entries(const std::string& function) const;
    void clear();

    // Argument formatting shared by the API functions.
    static std::string text(const char* s);  // "\"s\"" or "null"
    static std::string quoted(const std::string& s) { return '"' + s + '"'; }
    static std::string flag(bool b) { return b ? "true" : "false"; }
    static std::string fourCC(int value);

private:
    struct Entry {
        uint64_t sequence = 0;
        const char* function = nullptr;  // the API function's name, a literal
        std::string arguments;
    };

    uint64_t openEntry(const char* function, std::string arguments);
    void closeEntry(uint64_t sequence, const std::string& result);
    static ndi_runtime_test::JournalEntry published(const Entry& entry);

    std::atomic<bool> on{false};
    mutable std::mutex lock;
    std::deque<Entry> journal;
    uint64_t nextSequence = 1;
};

}  // namespace ndi_runtime
