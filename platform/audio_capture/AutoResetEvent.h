#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

namespace korvel::audio_capture {

// An unnamed, auto-reset event: set() wakes one wait, which resets it. Backed by a kernel
// event on Windows and an eventfd elsewhere, so that several events can be waited for at once.
class AutoResetEvent {
public:
    // Null when the system refuses the event.
    static std::shared_ptr<AutoResetEvent> create();

    ~AutoResetEvent();
    AutoResetEvent(const AutoResetEvent&) = delete;
    AutoResetEvent& operator=(const AutoResetEvent&) = delete;

    void set();
    // Waits for this event alone; true when it was set (and is now reset).
    bool wait(int timeoutMs);

    static constexpr int WaitTimeout = -1;
    static constexpr int WaitFailed = -2;
    // Most events one wait takes.
    static constexpr std::size_t MaxWaitEvents = 8;
    // Waits until one of `events` is set, at most `timeoutMs` (negative: no limit).
    // Returns the lowest index among the set events, whose event it resets, or
    // WaitTimeout / WaitFailed (also for an empty or null entry, or more than
    // MaxWaitEvents). Allocates nothing: a capture thread waits here for every packet.
    static int waitForAny(std::initializer_list<AutoResetEvent*> events, int timeoutMs);

    // Only create() makes events; the key keeps the constructor out of reach.
    class Key {
        friend class AutoResetEvent;
        Key() = default;
    };
    AutoResetEvent(Key, std::intptr_t system);

    // The system's object: a kernel event's handle on Windows (which an audio stream can
    // signal itself), an eventfd descriptor elsewhere.
    std::intptr_t systemHandle() const { return handle; }

private:
    bool tryReset();

    std::intptr_t handle;
};

}  // namespace korvel::audio_capture
