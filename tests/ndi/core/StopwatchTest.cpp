/*
 * Checks Stopwatch through the log lines it writes, since those show both the measured times and
 * whether an entry is still stored. The helpers pick the timing lines for a name out of the
 * capture and build the expected error text. Stopping a name twice is the recurring probe: a
 * second timing line means that the entry was kept, an error that it was removed. Time checks use
 * lower bounds after a sleep, and an upper bound only where a restart has to be told from an old
 * start.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>
#include <thread>

#include "ndi/core/Stopwatch.h"
#include "tests/support/LogCapture.h"

using namespace korvel::logging;

namespace {

// A "%f" conversion: digits, a point, six decimals.
bool isSixDecimals(const std::string& number) {
    // For "0.020000" the point is at 1 and the size is 8, so 8 - 1 - 1 leaves the six decimals.
    size_t point = number.find('.');
    if (point == std::string::npos || point == 0 || number.size() - point - 1 != 6) {
        return false;
    }
    return std::all_of(number.begin(), number.end(), [](char c) {
        // isdigit is undefined for negative values, which a plain char can hold; hence the cast.
        return std::isdigit(static_cast<unsigned char>(c)) || c == '.';
    });
}

// The seconds of the timing lines for `name`, in the order written.
std::vector<double> spans(const korvel::test::LogCapture& capture, const std::string& name) {
    std::vector<double> result;
    const std::string head = "Stopwatch: [" + name + "] took ";
    const std::string tail = " seconds\n";
    for (const auto& entry : capture.lines()) {
        const std::string& text = entry.text;
        size_t at = text.find(head);
        // rfind with position 0 tests for a prefix. The size check has to precede compare, because
        // the subtraction would otherwise wrap around and compare would throw.
        if (text.rfind("korvel NDI: [", 0) != 0 || at == std::string::npos ||
            text.size() < tail.size() ||
            text.compare(text.size() - tail.size(), tail.size(), tail) != 0) {
            continue;
        }
        // What remains between head and tail is the number; its length is the whole text less the
        // tail, the part before head, and head itself.
        std::string number =
            text.substr(at + head.size(), text.size() - tail.size() - at - head.size());
        EXPECT_TRUE(isSixDecimals(number)) << text;
        result.push_back(std::stod(number));
    }
    return result;
}

// The text lives in a static string that the next call overwrites, so the result must be used
// before calling again.
const char* notFound(const std::string& name) {
    static std::string text;
    text = "korvel NDI: [ERROR] Stopwatch: Cannot time '" + name + "': Timing entry not found\n";
    return text.c_str();
}

}  // namespace

// The defaults, the setters and the copies, seen in what the watch writes.
TEST(StopwatchTest, SettingsDecideWhatIsWrittenAndCopiesTakeThemOver) {
    korvel::test::LogCapture capture;
    Stopwatch watch;
    // The default limit is 100 entries: with 99 a stopped entry stays, with 100 it goes.
    for (int i = 0; i < 98; ++i) {
        // 98 of these plus "span" make 99 entries, one below the limit.
        watch.startTiming("other " + std::to_string(i));
    }
    watch.startTiming("span");
    watch.stopTiming("span");
    watch.stopTiming("span");
    EXPECT_EQ(2u, spans(capture, "span").size()) << "99 entries: kept";
    watch.startTiming("one more");
    // With 100 entries this stop still writes its time and then removes the entry, so the total is
    // three timings and the next stop fails.
    watch.stopTiming("span");
    watch.stopTiming("span");
    EXPECT_EQ(3u, spans(capture, "span").size());
    EXPECT_EQ(notFound("span"), capture.lines().back().text) << "100 entries: removed";

    watch.setLogLevel(Warning);
    watch.setMaxEntries(0);
    watch.setEnabled(false);
    // Both copies are made after the setters ran, so they should carry level, limit and disabled
    // state along.
    Stopwatch copy(watch);
    Stopwatch assigned;
    assigned = watch;
    for (Stopwatch* taken : {&copy, &assigned}) {
        capture.clear();
        taken->startTiming("copied");
        taken->stopTiming("copied");
        EXPECT_TRUE(capture.lines().empty()) << "disabled like the original";
        taken->setEnabled(true);
        // Has to start again, because the start made while disabled stored nothing.
        taken->startTiming("copied");
        taken->stopTiming("copied");
        taken->stopTiming("copied");
        ASSERT_EQ(2u, capture.lines().size());
        EXPECT_EQ(Warning, capture.lines()[0].level) << "the original's level";
        EXPECT_EQ(notFound("copied"), capture.lines()[1].text) << "the original's limit of 0";
    }
}

TEST(StopwatchTest, StoppingMeasuresFromTheStartAndKeepsTheEntryBelowTheLimit) {
    korvel::test::LogCapture capture;
    Stopwatch watch;
    watch.startTiming("span");
    // sleep_for waits at least this long but may take longer, so only a lower bound is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch.stopTiming("span");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    watch.stopTiming("span", Warning);
    std::vector<double> measured = spans(capture, "span");
    ASSERT_EQ(2u, measured.size());
    EXPECT_GE(measured[0], 0.02);
    // Stopping does not reset the start: the second time spans both sleeps.
    EXPECT_GE(measured[1], measured[0] + 0.02);
    ASSERT_EQ(2u, capture.lines().size());
    EXPECT_EQ(Verbose, capture.lines()[0].level);
    EXPECT_EQ(Warning, capture.lines()[1].level);

    Stopwatch copied(watch);
    copied.stopTiming("span");
    // The capture sees both watches, so two lines come from the original and one from the copy.
    EXPECT_EQ(3u, spans(capture, "span").size()) << "a copy has the entries too";

    capture.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    watch.startTiming("span");  // restarts
    watch.stopTiming("span");
    measured = spans(capture, "span");
    ASSERT_EQ(1u, measured.size());
    // Without the restart the time would include the 50 ms sleep and could not stay below this
    // bound.
    EXPECT_LT(measured[0], 0.05);
}

TEST(StopwatchTest, UnknownNamesAndRemovedEntriesReportAnError) {
    korvel::test::LogCapture capture;
    Stopwatch watch;
    watch.stopTiming("never");
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_EQ(Error, capture.lines()[0].level);
    EXPECT_EQ(notFound("never"), capture.lines()[0].text);

    capture.clear();
    watch.setMaxEntries(0);
    watch.startTiming("once");
    watch.stopTiming("once");
    watch.stopTiming("once");
    ASSERT_EQ(2u, capture.lines().size());
    EXPECT_EQ(1u, spans(capture, "once").size());
    EXPECT_EQ(notFound("once"), capture.lines()[1].text);

    capture.clear();
    // The limit is compared with the number of entries at the stop, counting the one being
    // stopped.
    watch.setMaxEntries(2);
    watch.startTiming("a");
    watch.startTiming("b");
    watch.stopTiming("a");  // two entries: at the limit, removed
    watch.stopTiming("b");  // one entry left: kept
    watch.stopTiming("b");
    watch.stopTiming("a");
    EXPECT_EQ(1u, spans(capture, "a").size());
    EXPECT_EQ(2u, spans(capture, "b").size());
    EXPECT_EQ(notFound("a"), capture.lines().back().text);
}

TEST(StopwatchTest, DisabledOrFilteredWritesNothing) {
    korvel::test::LogCapture capture;
    Stopwatch watch;
    watch.setEnabled(false);
    watch.startTiming("x");
    watch.stopTiming("x");
    watch.stopTiming("x", Fatal);
    watch.setEnabled(true);
    watch.stopTiming("x");  // nothing was stored while disabled
    ASSERT_EQ(1u, capture.lines().size());
    EXPECT_EQ(notFound("x"), capture.lines()[0].text);

    // This filter belongs to the logger, not to the watch, which stays enabled.
    Logger->setLevel(Info);
    capture.clear();
    watch.startTiming("y");
    watch.stopTiming("y");  // Verbose: filtered
    // Finds the entry still there: the filtered stop before it wrote nothing but did not remove
    // it.
    watch.stopTiming("y", Info);
    EXPECT_EQ(1u, spans(capture, "y").size());
    EXPECT_EQ(Info, capture.lines()[0].level);
}
