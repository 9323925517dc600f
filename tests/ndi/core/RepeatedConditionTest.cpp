#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "ndi/core/RepeatedCondition.h"

using namespace std::chrono_literals;
using Clock = RepeatedCondition::Clock;

// Lines are due when the condition starts and when it brings a kind not seen since; good
// events in between do not end it, the quiet time does, and then it reports its count.
TEST(RepeatedCondition, LinesAreDueOnChangesOnlyAndTheCountWhenItEnds) {
    const Clock::time_point t0{};
    RepeatedCondition condition(5s);
    EXPECT_EQ(condition.passed(t0), 0u) << "not on: nothing to report";
    EXPECT_TRUE(condition.occurred(1, t0));
    EXPECT_FALSE(condition.occurred(1, t0 + 1ms));
    EXPECT_EQ(condition.passed(t0 + 2ms), 0u) << "a good event in between ends nothing";
    EXPECT_FALSE(condition.occurred(1, t0 + 3ms));
    EXPECT_TRUE(condition.occurred(2, t0 + 4ms)) << "another kind";
    EXPECT_FALSE(condition.occurred(2, t0 + 5ms));
    EXPECT_TRUE(condition.hasSeen(2));
    EXPECT_EQ(condition.passed(t0 + 5s), 0u) << "quiet for less than 5 s";
    EXPECT_EQ(condition.passed(t0 + 5ms + 5s), 5u);
    EXPECT_FALSE(condition.isActive());
    EXPECT_FALSE(condition.hasSeen(2));
    EXPECT_TRUE(condition.occurred(1, t0 + 6s)) << "it starts again";
    EXPECT_EQ(condition.end(), 1u);
    EXPECT_EQ(condition.end(), 0u);
}

// Beyond the kinds it remembers, new kinds are counted without a line: a stream that cycles
// through ever new layouts cannot make a line per frame either.
TEST(RepeatedCondition, KindsBeyondItsMemoryAreCountedSilently) {
    const Clock::time_point t0{};
    RepeatedCondition condition;
    for (uint64_t kind = 0; kind < RepeatedCondition::MaxKinds; ++kind) {
        EXPECT_TRUE(condition.occurred(kind, t0)) << kind;
    }
    for (uint64_t kind = RepeatedCondition::MaxKinds; kind < 1000; ++kind) {
        EXPECT_FALSE(condition.occurred(kind, t0)) << kind;
    }
    EXPECT_EQ(condition.end(), 1000u);
}
