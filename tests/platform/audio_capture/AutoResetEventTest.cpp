/*
 * Checks that sets made before a wait collapse into one wake, and that a wait on several events
 * consumes just the event whose index it returns. The cases go from zero-timeout polling on one
 * thread to a timed wait and a set from a second thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/audio_capture/AutoResetEvent.h"

using korvel::audio_capture::AutoResetEvent;

TEST(AutoResetEvent, OneSetWakesOneWaitAndResets) {
    auto event = AutoResetEvent::create();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->wait(0));
    event->set();
    event->set();  // still one wake: the event is a flag, not a count
    EXPECT_TRUE(event->wait(0));
    EXPECT_FALSE(event->wait(0));
}

TEST(AutoResetEvent, WaitForAnyGivesTheLowestSetIndexAndResetsOnlyThatOne) {
    auto a = AutoResetEvent::create();
    auto b = AutoResetEvent::create();
    auto c = AutoResetEvent::create();
    b->set();
    c->set();
    EXPECT_EQ(AutoResetEvent::waitForAny({a.get(), b.get(), c.get()}, 100), 1);
    // The first call reset b alone, so c is still set here and gives index 2; the third call then
    // finds nothing set.
    EXPECT_EQ(AutoResetEvent::waitForAny({a.get(), b.get(), c.get()}, 100), 2);
    EXPECT_EQ(AutoResetEvent::waitForAny({a.get(), b.get(), c.get()}, 0),
              AutoResetEvent::WaitTimeout);
}

TEST(AutoResetEvent, WaitForAnyTimesOutOrWakesFromAnotherThread) {
    auto a = AutoResetEvent::create();
    auto b = AutoResetEvent::create();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(AutoResetEvent::waitForAny({a.get(), b.get()}, 50), AutoResetEvent::WaitTimeout);
    // Asking for 45 ms after a 50 ms wait leaves slack for timer and clock rounding.
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(45));

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        b->set();
    });
    EXPECT_EQ(AutoResetEvent::waitForAny({a.get(), b.get()}, 5000), 1);
    setter.join();
    EXPECT_EQ(AutoResetEvent::waitForAny({}, 0), AutoResetEvent::WaitFailed);
    EXPECT_EQ(AutoResetEvent::waitForAny({a.get(), nullptr}, 0), AutoResetEvent::WaitFailed);
}
