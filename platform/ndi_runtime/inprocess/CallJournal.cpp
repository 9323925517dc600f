/*
 * Keeps a bounded, ordered log of calls behind one mutex. Opening an entry hands out the next
 * number, and closing uses that number to find the entry again and append the result to its text.
 * Numbers are consecutive and old entries leave from the front, so an entry's position follows
 * from its number and the front's. Readers get copies and need no lock while using them.
 */
#include "platform/ndi_runtime/inprocess/CallJournal.h"

#include <cstring>

namespace ndi_runtime {

uint64_t CallJournal::openEntry(const char* function, std::string arguments) {
    // The limit counts bytes: 600 bytes are kept as 512 plus the three dots, 515 in all. A result
    // appended later is not cut.
    if (arguments.size() > MaxArgumentBytes) {
        arguments.resize(MaxArgumentBytes);
        arguments += "...";
    }
    std::lock_guard<std::mutex> guard(lock);
    Entry entry;
    entry.sequence = nextSequence++;
    entry.function = function;
    entry.arguments = std::move(arguments);
    journal.push_back(std::move(entry));
    if (journal.size() > MaxEntries) {
        journal.pop_front();
    }
    return journal.back().sequence;
}

void CallJournal::closeEntry(uint64_t sequence, const std::string& result) {
    std::lock_guard<std::mutex> guard(lock);
    // The entry may have been pushed out or cleared while its call was running; its result is then
    // dropped.
    if (journal.empty() || sequence < journal.front().sequence) {
        return;
    }
    // With 5 at the front, number 8 is at index 3.
    const size_t index = static_cast<size_t>(sequence - journal.front().sequence);
    if (index < journal.size()) {
        std::string& arguments = journal[index].arguments;
        arguments += arguments.empty() ? "-> " : " -> ";
        arguments += result;
    }
}

ndi_runtime_test::JournalEntry CallJournal::published(const Entry& entry) {
    ndi_runtime_test::JournalEntry result;
    result.sequence = entry.sequence;
    result.function = entry.function;
    result.arguments = entry.arguments;
    return result;
}

std::vector<ndi_runtime_test::JournalEntry> CallJournal::entries() const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<ndi_runtime_test::JournalEntry> result;
    result.reserve(journal.size());
    for (const auto& entry : journal) {
        result.push_back(published(entry));
    }
    return result;
}

std::vector<ndi_runtime_test::JournalEntry> CallJournal::entries(
    const std::string& function) const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<ndi_runtime_test::JournalEntry> result;
    for (const auto& entry : journal) {
        if (function == entry.function) {
            result.push_back(published(entry));
        }
    }
    return result;
}

void CallJournal::clear() {
    std::lock_guard<std::mutex> guard(lock);
    journal.clear();
    nextSequence = 1;
}

std::string CallJournal::text(const char* s) {
    if (s == nullptr) {
        return "null";
    }
    std::string quoted = "\"";
    quoted += s;
    quoted += '"';
    return quoted;
}

// Reads the lowest byte first, so 0x59565955 gives "UYVY". One byte outside printable ASCII turns
// the whole value into a decimal number.
std::string CallJournal::fourCC(int value) {
    std::string letters;
    for (int i = 0; i < 4; ++i) {
        const char c = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xFF);
        if (c < 0x20 || c > 0x7E) {
            return std::to_string(value);
        }
        letters += c;
    }
    return letters;
}

}  // namespace ndi_runtime
