#pragma once

#include <windows.h>

namespace korvel::os {

// A slim reader/writer lock (SRWLOCK). Neither side is recursive; a thread that holds it
// shared must not ask for it exclusively.
class SlimSharedMutex {
public:
    SlimSharedMutex() = default;
    SlimSharedMutex(const SlimSharedMutex&) = delete;
    SlimSharedMutex& operator=(const SlimSharedMutex&) = delete;

    void lock() { ::AcquireSRWLockExclusive(&srw); }
    bool try_lock() { return ::TryAcquireSRWLockExclusive(&srw) != FALSE; }
    void unlock() { ::ReleaseSRWLockExclusive(&srw); }

    void lock_shared() { ::AcquireSRWLockShared(&srw); }
    bool try_lock_shared() { return ::TryAcquireSRWLockShared(&srw) != FALSE; }
    void unlock_shared() { ::ReleaseSRWLockShared(&srw); }

private:
    SRWLOCK srw = SRWLOCK_INIT;
};

}  // namespace korvel::os
