/*
 * Runs the auto-reset event through its Windows build: collapsing sets, choosing the lowest index
 * among several set events, refusing bad lists, and waking a waiter from another thread. Events
 * are shared with the wait calls as raw pointers, so each test keeps the owning pointers alive
 * until its waits are over.
 */
#include "platform/audio_capture/win/WasapiInterop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/audio_capture/AutoResetEvent.h"

namespace korvel::audio_capture {
namespace {

TEST(WindowsAutoResetEvent, OneSetWakesOneWait) {
    std::shared_ptr<AutoResetEvent> event = AutoResetEvent::create();
    ASSERT_TRUE(event);
    EXPECT_FALSE(event->wait(0));
    event->set();
    event->set();
    EXPECT_TRUE(event->wait(0));
    EXPECT_FALSE(event->wait(0)) << "two sets before a wait count once";
}

TEST(WindowsAutoResetEvent, WaitForAnyTakesTheLowestSetEventOnly) {
    std::shared_ptr<AutoResetEvent> first = AutoResetEvent::create();
    std::shared_ptr<AutoResetEvent> second = AutoResetEvent::create();
    ASSERT_TRUE(first && second);
    // Set in the reverse of list order, so index 0 below proves that position decides and not
    // which event was set first.
    second->set();
    first->set();
    EXPECT_EQ(AutoResetEvent::waitForAny({first.get(), second.get()}, 0), 0);
    // The first wait left second set, so it is reported now; the third wait finds both reset.
    EXPECT_EQ(AutoResetEvent::waitForAny({first.get(), second.get()}, 0), 1);
    EXPECT_EQ(AutoResetEvent::waitForAny({first.get(), second.get()}, 10),
              AutoResetEvent::WaitTimeout);
    EXPECT_EQ(AutoResetEvent::waitForAny({}, 0), AutoResetEvent::WaitFailed);
    EXPECT_EQ(AutoResetEvent::waitForAny({first.get(), nullptr}, 0), AutoResetEvent::WaitFailed);
}

TEST(WindowsAutoResetEvent, SetOnAnotherThreadWakesTheWaiter) {
    std::shared_ptr<AutoResetEvent> stop = AutoResetEvent::create();
    std::shared_ptr<AutoResetEvent> ready = AutoResetEvent::create();
    ASSERT_TRUE(stop && ready);
    std::thread setter([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop->set();
    });
    // Bounded like the capture thread's own wait; the setter comes long before.
    const int woken = AutoResetEvent::waitForAny({stop.get(), ready.get()}, 5000);
    // Joined before the check, and before stop, which the thread holds by reference, can go out of
    // scope.
    setter.join();
    EXPECT_EQ(woken, 0);
}

}  // namespace
}  // namespace korvel::audio_capture
