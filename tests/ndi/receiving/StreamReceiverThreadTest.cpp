// The receiving-thread protocol of the stream receiver base, with a stream receiver of
// the test's own whose steps the test controls.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ndi/receiving/NDIStreamReceiver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;

// Each step only counts and sleeps, so the tests see the base class's thread handling alone. The
// using declarations make its thread methods callable from the tests.
class CountingReceiver : public NDIStreamReceiver {
public:
    explicit CountingReceiver(bool keepGoing, std::chrono::milliseconds step = 1ms)
        : NDIStreamReceiver(nullptr, NDISource("counting", "url"), NDIReceiverSettings()),
          keepGoing(keepGoing),
          step(step) {}
    // Stops before the members its steps use go.
    ~CountingReceiver() override { stopReceivingThread(); }

    NDIStreamType getStreamType() const override { return NDIStreamType::Audio; }
    // Runs on the receiving thread. The count rises before the sleep, so a test can see a step
    // that is still under way; returning false ends the loop after that step.
    bool receivingLoopImpl() override {
        ++steps;
        std::this_thread::sleep_for(step);
        return keepGoing;
    }
    void printStats() override { ++stats; }

    using NDIStreamReceiver::isReceivingThreadRunning;
    using NDIStreamReceiver::startReceivingThread;
    using NDIStreamReceiver::stopReceivingThread;

    // Set before any thread starts and never changed, so both threads read it without
    // synchronisation.
    const bool keepGoing;
    const std::chrono::milliseconds step;
    // Atomic because the receiving thread writes it while the test thread polls it.
    std::atomic<int> steps{0};
    std::atomic<int> stats{0};
};

TEST(StreamReceiverThreadTest, SecondStartLeavesTheFirstThreadRunning) {
    LogCapture capture;
    CountingReceiver receiver(true);
    receiver.startReceiving();
    // Proves that the first thread is really in its loop before the second start is tried.
    ASSERT_TRUE(waitUntil([&] { return receiver.steps > 0; }));
    receiver.startReceiving();
    EXPECT_TRUE(receiver.isReceivingThreadRunning());
    EXPECT_EQ(1u, capture.count("Starting Audio receiving thread for 'counting' ..."));
    EXPECT_TRUE(
        capture.contains(korvel::logging::Verbose, "Audio thread for 'counting' already running"));
    EXPECT_EQ(1u, capture.count("'counting: Receiving loop start"));

    receiver.stopReceiving();
    EXPECT_FALSE(receiver.isReceivingThreadRunning());
    EXPECT_EQ(1u, capture.count("Stopping Audio receiving thread for 'counting' ..."));
    EXPECT_EQ(1u, capture.count("'counting: Receiving loop end"));
    // Joined: no step runs after the stop returned.
    const int steps = receiver.steps;
    // Long enough for about twenty steps of 1 ms, so a thread still running would change the
    // count.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(steps, receiver.steps);
}

TEST(StreamReceiverThreadTest, StoppingWithoutAThreadDoesNothing) {
    LogCapture capture;
    capture.clear();
    CountingReceiver receiver(true);
    // Two stops in a row on a receiver never started: neither may log, wait or fail.
    receiver.stopReceiving();
    receiver.stopReceiving();
    EXPECT_FALSE(receiver.isReceivingThreadRunning());
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(0, receiver.steps);
}

TEST(StreamReceiverThreadTest, LoopEndingByItselfIsJoinedByTheNextStart) {
    LogCapture capture;
    CountingReceiver receiver(false);
    receiver.startReceiving();
    // Waits for the end line rather than for the step count, which already reads 1 while the loop
    // is still inside its only step.
    ASSERT_TRUE(waitUntil([&] { return capture.count("'counting: Receiving loop end") == 1; }));
    EXPECT_EQ(1, receiver.steps);
    EXPECT_FALSE(receiver.isReceivingThreadRunning());

    receiver.startReceiving();
    ASSERT_TRUE(waitUntil([&] { return capture.count("'counting: Receiving loop end") == 2; }));
    // The counter is not reset between runs: one step from each of the two threads.
    EXPECT_EQ(2, receiver.steps);
    // The finished first thread was joined by that start, without the running line.
    EXPECT_EQ(0u, capture.count("already running"));
    EXPECT_EQ(2u, capture.count("Starting Audio receiving thread"));
}

TEST(StreamReceiverThreadTest, StopRightAfterStartEndsTheNewThread) {
    // Repeated because the outcome depends on thread timing: the stop may come before the new
    // thread reaches its loop. With keepGoing true, a stop request lost there would leave the
    // thread looping and the join waiting forever.
    for (int i = 0; i < 50; ++i) {
        CountingReceiver receiver(true, 0ms);
        receiver.startReceiving();
        receiver.stopReceiving();
        EXPECT_FALSE(receiver.isReceivingThreadRunning());
    }
}

TEST(StreamReceiverThreadTest, DestroyingARunningReceiverJoinsItsThread) {
    LogCapture capture;
    {
        // No explicit stop follows; leaving the block destroys the receiver, whose destructor
        // stops the thread. The capture is declared outside, so it still records the end line.
        auto receiver = std::make_shared<CountingReceiver>(true, 5ms);
        receiver->startReceiving();
        ASSERT_TRUE(waitUntil([&] { return receiver->steps > 0; }));
    }
    EXPECT_EQ(1u, capture.count("'counting: Receiving loop end"));
}

// The statistics come between steps after more than five seconds, then every five.
TEST(StreamReceiverThreadTest, StatisticsAboutEveryFiveSeconds) {
    CountingReceiver receiver(true, 2ms);
    receiver.startReceiving();
    // Just short of the first report, which needs more than five seconds.
    std::this_thread::sleep_for(4900ms);
    EXPECT_EQ(0, receiver.stats);
    // Brings the total to 12 seconds: reports fall shortly after 5 and 10, and the next would be
    // due near 15. The margins of about two seconds absorb late wakeups.
    std::this_thread::sleep_for(7100ms);
    receiver.stopReceiving();
    EXPECT_EQ(2, receiver.stats);
}

}  // namespace
}  // namespace korvel::test
