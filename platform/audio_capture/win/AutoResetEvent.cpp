/*
 * Each object owns one Win32 event, whose handle is stored as an integer and cast back to HANDLE
 * for system calls. Creation passes the handle to the object and destruction closes it. A wait
 * that succeeds also consumes the signal.
 */
#include "platform/audio_capture/AutoResetEvent.h"

#include <windows.h>

#include <vector>

// An auto-reset kernel event.
namespace korvel::audio_capture {

namespace {

HANDLE handleOf(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

std::shared_ptr<AutoResetEvent> AutoResetEvent::create() {
    // The two FALSE arguments ask for auto-reset and for an event that starts unset.
    HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!event) {
        return nullptr;
    }
    return std::make_shared<AutoResetEvent>(Key(), reinterpret_cast<std::intptr_t>(event));
}

AutoResetEvent::AutoResetEvent(Key, std::intptr_t system) : handle(system) {}

AutoResetEvent::~AutoResetEvent() {
    ::CloseHandle(handleOf(handle));
}

void AutoResetEvent::set() {
    ::SetEvent(handleOf(handle));
}

bool AutoResetEvent::tryReset() {
    // A zero timeout polls; the satisfied wait itself clears the event.
    return ::WaitForSingleObject(handleOf(handle), 0) == WAIT_OBJECT_0;
}

bool AutoResetEvent::wait(int timeoutMs) {
    AutoResetEvent* self = this;
    return waitForAny({self}, timeoutMs) == 0;
}

// Returns the index of the event that ended the wait; a negative timeout waits without limit.
int AutoResetEvent::waitForAny(const std::vector<AutoResetEvent*>& events, int timeoutMs) {
    if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) {
        return WaitFailed;
    }
    std::vector<HANDLE> handles;
    handles.reserve(events.size());
    for (AutoResetEvent* event : events) {
        if (!event) {
            return WaitFailed;
        }
        handles.push_back(handleOf(event->handle));
    }
    // The lowest index among the set events wins, and only that event is reset.
    const DWORD result =
        ::WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                 timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    // With three handles and the second one set, the result is WAIT_OBJECT_0 + 1, so 1 is
    // returned.
    if (result < WAIT_OBJECT_0 + handles.size()) {
        return static_cast<int>(result - WAIT_OBJECT_0);
    }
    return result == WAIT_TIMEOUT ? WaitTimeout : WaitFailed;
}

}  // namespace korvel::audio_capture
