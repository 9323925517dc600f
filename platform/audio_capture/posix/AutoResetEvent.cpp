/*
 * An event that wakes one waiter per signal, built on a Linux eventfd whose counter is nonzero
 * while the event is set. set() adds to the counter, and tryReset() reads it, which clears it.
 * waitForAny() polls several events and then claims one through tryReset(), so being woken and
 * consuming the event are separate steps that another thread can come between. wait() is the same
 * path with a single event.
 */
#include "platform/audio_capture/AutoResetEvent.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace korvel::audio_capture {

std::shared_ptr<AutoResetEvent> AutoResetEvent::create() {
    const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return nullptr;
    }
    return std::make_shared<AutoResetEvent>(Key(), fd);
}

AutoResetEvent::AutoResetEvent(Key, std::intptr_t system) : handle(system) {}

AutoResetEvent::~AutoResetEvent() {
    close(static_cast<int>(handle));
}

void AutoResetEvent::set() {
    const uint64_t one = 1;
    // A full counter still reads as set, so a failed write loses nothing.
    [[maybe_unused]] ssize_t written = write(static_cast<int>(handle), &one, sizeof(one));
}

bool AutoResetEvent::tryReset() {
    uint64_t value = 0;
    // Reading an eventfd returns the whole counter and zeroes it, so three set() calls before one
    // read count as a single wake-up. The descriptor is non-blocking: on an unset event the read
    // fails at once and the result is false.
    return read(static_cast<int>(handle), &value, sizeof(value)) ==
           static_cast<ssize_t>(sizeof(value));
}

bool AutoResetEvent::wait(int timeoutMs) {
    return waitForAny({this}, timeoutMs) == 0;
}

int AutoResetEvent::waitForAny(std::initializer_list<AutoResetEvent*> events, int timeoutMs) {
    if (events.size() == 0 || events.size() > MaxWaitEvents) {
        return WaitFailed;
    }
    pollfd fds[MaxWaitEvents];
    AutoResetEvent* const* waited = events.begin();
    const std::size_t count = events.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (!waited[i]) {
            return WaitFailed;
        }
        fds[i] = pollfd{static_cast<int>(waited[i]->handle), POLLIN, 0};
    }
    using Clock = std::chrono::steady_clock;
    // Fixed once, so interrupted polls and lost races use up the caller's time instead of
    // restarting it. A negative timeout never consults it: poll then gets -1 and waits without
    // limit.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int remaining = -1;
        if (timeoutMs >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            remaining = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        const int ready = poll(fds, count, remaining);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return WaitFailed;
        }
        if (ready == 0) {
            return WaitTimeout;
        }
        // The lowest index wins when several events are set; the others are not read and stay set
        // for the next call.
        for (std::size_t i = 0; i < count; ++i) {
            // Another waiter may have taken the event between poll and read.
            if ((fds[i].revents & POLLIN) && waited[i]->tryReset()) {
                return static_cast<int>(i);
            }
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline) {
            return WaitTimeout;
        }
    }
}

}  // namespace korvel::audio_capture
