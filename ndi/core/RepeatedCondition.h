#pragma once

// A condition that can come back with every frame or block (a layout that cannot be handed
// out, audio that cannot be played, a full disk), logged on its changes only: a line when it
// starts or brings a kind not seen since it started (another layout, another format), and one
// with the number of its occurrences when it ends. It ends once it has not occurred for a
// quiet time: what is fine in between does not end it, so a condition that alternates with
// good frames stays one condition and costs no line per frame.
//
// Not thread-safe: each is used by one thread at a time (its owner's lock or thread).

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

class RepeatedCondition {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration DefaultQuietTime = std::chrono::seconds(5);
    // Kinds remembered per condition; more than this are counted without a line of their own.
    static constexpr size_t MaxKinds = 32;

    explicit RepeatedCondition(Clock::duration quietTime = DefaultQuietTime)
        : quietTime(quietTime) {}

    // One occurrence of `kind`. True when its line is due: the condition starts, or brings a
    // kind not seen since it started.
    bool occurred(uint64_t kind = 0, Clock::time_point now = Clock::now()) {
        const bool starts = !active;
        active = true;
        ++occurrences;
        last = now;
        if (hasSeen(kind) || kinds == MaxKinds) {
            return starts;
        }
        seen[kinds++] = kind;
        return true;
    }

    // The condition did not occur this time. When this ends it (nothing for the quiet time),
    // the number of its occurrences, for the closing line; 0 otherwise.
    uint64_t passed(Clock::time_point now = Clock::now()) {
        if (!active || now - last < quietTime) {
            return 0;
        }
        return end();
    }

    // Ends it at once (the stream stopped): the number of its occurrences, 0 when it was not on.
    uint64_t end() {
        const uint64_t count = active ? occurrences : 0;
        active = false;
        occurrences = 0;
        kinds = 0;
        return count;
    }

    bool isActive() const { return active; }
    // Whether `kind` occurred since the condition started.
    bool hasSeen(uint64_t kind) const {
        const auto seenEnd = seen.begin() + static_cast<std::ptrdiff_t>(kinds);
        return active && std::find(seen.begin(), seenEnd, kind) != seenEnd;
    }

private:
    Clock::duration quietTime;
    bool active = false;
    uint64_t occurrences = 0;
    Clock::time_point last{};
    std::array<uint64_t, MaxKinds> seen{};
    size_t kinds = 0;
};
