#include "platform/audio_capture/AutoResetEvent.h"

#include <windows.h>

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
    return waitForAny({this}, timeoutMs) == 0;
}

int AutoResetEvent::waitForAny(std::initializer_list<AutoResetEvent*> events, int timeoutMs) {
    if (events.size() == 0 || events.size() > MaxWaitEvents) {
        return WaitFailed;
    }
    HANDLE handles[MaxWaitEvents];
    const DWORD count = static_cast<DWORD>(events.size());
    AutoResetEvent* const* waited = events.begin();
    for (DWORD i = 0; i < count; ++i) {
        if (!waited[i]) {
            return WaitFailed;
        }
        handles[i] = handleOf(waited[i]->handle);
    }
    // The lowest index among the set events wins, and only that event is reset.
    const DWORD result = ::WaitForMultipleObjects(
        count, handles, FALSE, timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
    if (result < WAIT_OBJECT_0 + count) {
        return static_cast<int>(result - WAIT_OBJECT_0);
    }
    return result == WAIT_TIMEOUT ? WaitTimeout : WaitFailed;
}

}  // namespace korvel::audio_capture
