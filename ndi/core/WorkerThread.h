#pragma once

// Start, stop and join of one worker thread beside its running flag. The owner keeps the
// two members its design names (an atomic running flag and a shared pointer to the thread
// object) and hands them to this helper, which is their only writer apart from the loop
// itself clearing the flag when it ends on its own.
//
// The flag is set before the thread is created, so a stop that comes before the thread
// reaches its loop still ends it; a thread that cannot be created clears the flag again and
// its std::system_error propagates. Nothing here joins by itself (no destructor does): the
// owner decides when and where to wait for the thread.
//
// An exception that escapes a body ends that thread's work and is logged, never the process:
// the flag is cleared, so the owner sees the thread as ended by itself.
//
// Each thread holds a reference to the plug-in's module while it runs and releases it as its
// very last act (korvel::os::ModuleReference): on Windows an unload while threads run then
// leaves the DLL loaded until they end, instead of its destructors waiting for them under
// the loader lock. No thread is ever joined by itself, while the process exits, or in a
// forked child that does not have it (see join()).
//
// Header-only: korvel_NDI and korvel_Capture each compile it into their own code.

#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "logging/Log.h"
#include "platform/os/ModuleReference.h"
#include "platform/os/ProcessLifetime.h"

class WorkerThread {
public:
    WorkerThread(std::atomic<bool>& running, std::shared_ptr<std::thread>& thread)
        : running(running), thread(thread) {}
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // The flag is set and a thread exists.
    bool isRunning() const { return running && thread; }
    // A thread exists that was not joined yet: running, told to stop, or ended by itself.
    bool hasThread() const { return thread != nullptr; }

    // Runs `body` on a new thread. A thread of an earlier start is told to stop and joined
    // first (owners stop it themselves before, with whatever wake-up it needs).
    template <typename Body>
    void start(Body&& body) {
        if (thread) {
            requestStop();
            join();
        }
        running = true;
        startedIn = korvel::os::ProcessLifetime::generation();
        try {
            thread = std::make_shared<std::thread>(
                [work = std::forward<Body>(body), &flag = running,
                 module = korvel::os::ModuleReference::acquire()]() mutable {
                    {
                        // The body and what it holds go before the module may.
                        auto done = std::move(work);
                        runBody(done, flag);
                    }
                    module.releaseAndEndThread();
                });
        } catch (...) {
            running = false;
            throw;
        }
    }

    // Clears the flag; the loop ends when it next tests it.
    void requestStop() { running = false; }

    // Waits for the thread to end and releases it; nothing without one. Never waits where
    // the thread cannot end first, and lets the thread go unjoined instead:
    // - on the thread itself: its owner is being destroyed by the thread's own last act (the
    //   last reference it held, or the unload its module reference set off), so it ends
    //   right after;
    // - while the process exits (ProcessLifetime): on Windows the system has ended it;
    // - in a child made by fork(): the thread was its parent's and does not exist here. Its
    //   handle is kept, neither joined nor detached, as it may name a thread made since.
    void join() {
        if (!thread) {
            return;
        }
        if (startedIn != korvel::os::ProcessLifetime::generation()) {
            korvel::os::ProcessLifetime::abandon(std::move(thread));
            thread.reset();
            return;
        }
        if (korvel::os::ProcessLifetime::isExiting() ||
            thread->get_id() == std::this_thread::get_id()) {
            thread->detach();
            thread.reset();
            return;
        }
        if (thread->joinable()) {
            thread->join();
        }
        thread.reset();
    }

private:
    template <typename Body>
    static void runBody(Body& body, std::atomic<bool>& flag) {
        try {
            body();
        } catch (const std::exception& error) {
            // Reported inside the handler: the exception's text goes with it.
            flag = false;
            reportEscape(error.what());
        } catch (...) {
            flag = false;
            reportEscape(nullptr);
        }
    }

    static void reportEscape(const char* reason) noexcept {
        try {
#if defined(KORVEL_CAPTURE_BUILD)
            constexpr const char* tag = "korvel Capture";
#else
            constexpr const char* tag = "korvel NDI";
#endif
            KORVEL_LOG(korvel::logging::Error, tag, "A worker thread ended on an exception: %s",
                       reason != nullptr && reason[0] != '\0' ? reason : "Unknown exception");
        } catch (...) {
        }
    }

    std::atomic<bool>& running;
    std::shared_ptr<std::thread>& thread;
    // The fork generation the thread was started in.
    unsigned startedIn = 0;
};
