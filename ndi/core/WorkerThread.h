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
// the loader lock. While the process exits there are no threads left to join.
//
// Header-only: korvel_NDI and korvel_Capture each compile it into their own code.

#include <atomic>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "logging/Log.h"
#include "platform/os/ModuleReference.h"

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

    // Waits for the thread to end and releases it; nothing without one. Joining from the
    // thread itself throws std::system_error and leaves everything as it was (tested here,
    // not left to the thread library, which may wait for ever instead).
    void join() {
        if (!thread) {
            return;
        }
        if (korvel::os::ModuleReference::processIsExiting()) {
            // The system has ended the thread already; its object is let go unjoined.
            thread->detach();
            thread.reset();
            return;
        }
        if (thread->get_id() == std::this_thread::get_id()) {
            throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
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
};
