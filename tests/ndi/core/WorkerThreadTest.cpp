#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "ndi/core/WorkerThread.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

using namespace std::chrono_literals;

namespace {

// The two members an owner keeps, and the helper over them.
struct Owner {
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> thread;
    WorkerThread worker{running, thread};
};

// A body that cannot be handed to a thread: its move throws, as a failing thread creation
// throws, before any thread exists.
struct UnmovableBody {
    UnmovableBody() = default;
    UnmovableBody(const UnmovableBody&) { throw std::runtime_error("no thread"); }
    void operator()() const {}
};

}  // namespace

TEST(WorkerThread, TheFlagIsSetBeforeTheThreadRunsAndAStopEndsIt) {
    korvel::test::Watchdog watchdog("the stop", 10s);
    Owner owner;
    std::atomic<bool> started{false};
    std::atomic<bool> sawFlag{false};
    owner.worker.start([&] {
        sawFlag = owner.running.load();
        started = true;
        while (owner.running) {
            std::this_thread::sleep_for(1ms);
        }
    });
    while (!started) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(sawFlag) << "the flag comes before the thread";
    EXPECT_TRUE(owner.worker.isRunning());
    owner.worker.requestStop();
    EXPECT_FALSE(owner.worker.isRunning());
    EXPECT_TRUE(owner.worker.hasThread()) << "told to stop, not joined yet";
    owner.worker.join();
    EXPECT_FALSE(owner.running);
    EXPECT_EQ(owner.thread, nullptr);

    // A stop right after the start, before the thread can have reached its loop, ends it
    // all the same.
    owner.worker.start([&] {
        while (owner.running) {
            std::this_thread::sleep_for(1ms);
        }
    });
    owner.worker.requestStop();
    owner.worker.join();
    EXPECT_FALSE(owner.worker.hasThread());
}

TEST(WorkerThread, AThreadThatCannotBeCreatedLeavesTheFlagClear) {
    Owner owner;
    EXPECT_THROW(owner.worker.start(UnmovableBody()), std::runtime_error);
    EXPECT_FALSE(owner.running);
    EXPECT_EQ(owner.thread, nullptr);
    EXPECT_FALSE(owner.worker.isRunning());
}

TEST(WorkerThread, ALoopThatEndedByItselfIsCollectedByTheNextStart) {
    korvel::test::Watchdog watchdog("the restart", 10s);
    Owner owner;
    std::atomic<int> runs{0};
    auto body = [&] {
        ++runs;
        owner.running = false;  // the loop ends on its own, as on a lost device
    };
    owner.worker.start(body);
    while (owner.running) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(owner.worker.isRunning());
    EXPECT_TRUE(owner.worker.hasThread()) << "ended, not joined";
    // Replacing a joinable thread object would end the process; the start joins it first.
    owner.worker.start(body);
    owner.worker.join();
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(owner.worker.hasThread());
}

// An owner whose stop joins its worker, the way the plug-ins' objects do in their
// destructors.
struct JoiningOwner {
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> thread;
    WorkerThread worker{running, thread};
    std::atomic<bool>* destroyed = nullptr;
    ~JoiningOwner() {
        worker.requestStop();
        worker.join();
        *destroyed = true;
    }
};

// A thread's own join, as when its owner goes on it, lets it go: no thread waits for itself
// (which the thread library refuses with an exception, and a destructor then ends the
// process), and the thread object is released.
TEST(WorkerThread, JoiningFromTheThreadItselfLetsItGoUnjoined) {
    korvel::test::Watchdog watchdog("the self-join", 10s);
    Owner owner;
    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    owner.worker.start([&] {
        // The thread object is stored once start() returns.
        while (!started) {
            std::this_thread::sleep_for(1ms);
        }
        owner.worker.requestStop();
        owner.worker.join();
        done = true;
    });
    started = true;
    while (!done) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(owner.worker.hasThread());
    EXPECT_FALSE(owner.running);
}

// The last reference to an owner dropped on its own worker, as a body that holds its owner
// does when it ends by itself: the owner's destructor runs on that thread, and the process
// lives.
TEST(WorkerThread, TheLastReferenceDroppedOnTheWorkerDestroysItsOwnerThere) {
    korvel::test::Watchdog watchdog("the owner's destruction on its worker", 10s);
    std::atomic<bool> destroyed{false};
    std::atomic<bool> release{false};
    {
        auto owner = std::make_shared<JoiningOwner>();
        owner->destroyed = &destroyed;
        owner->worker.start([held = owner, &release]() mutable {
            while (!release) {
                std::this_thread::sleep_for(1ms);
            }
            held.reset();  // the last reference: ~JoiningOwner joins this very thread
        });
    }
    EXPECT_FALSE(destroyed);
    release = true;
    while (!destroyed) {
        std::this_thread::sleep_for(1ms);
    }
}

// Joining is the owner's decision alone: a DLL must not wait for a thread from a static
// destructor, so the helper never joins on its own.
TEST(WorkerThread, DestroyingTheHelperWaitsForNothing) {
    korvel::test::Watchdog watchdog("the helper's destruction", 10s);
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> thread;
    std::atomic<bool> release{false};
    {
        WorkerThread worker(running, thread);
        worker.start([&] {
            while (!release) {
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    // Reached while the thread still runs.
    EXPECT_TRUE(running);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(thread->joinable());
    release = true;
    thread->join();
}

// An exception that escapes a body (memory a runtime's numbers asked for, a lock that
// failed) ends that work, not the process: it is logged, the flag is cleared as for a loop
// that ended by itself, and the thread can be joined and started again.
TEST(WorkerThread, AnExceptionThatEscapesTheBodyEndsItsWorkAndIsLogged) {
    korvel::test::Watchdog watchdog("the thread that threw", 10s);
    struct Case {
        const char* name;
        std::function<void()> body;
        const char* logged;
    };
    const Case cases[] = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, "A worker thread ended on an exception: "},
        {"system_error",
         [] {
             throw std::system_error(
                 std::make_error_code(std::errc::resource_deadlock_would_occur));
         },
         "A worker thread ended on an exception: "},
        {"not a standard exception", [] { throw 42; },
         "A worker thread ended on an exception: Unknown exception"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        korvel::test::LogCapture log;
        Owner owner;
        owner.worker.start(c.body);
        ASSERT_TRUE(korvel::test::waitUntil([&] { return !owner.running; }));
        owner.worker.join();
        EXPECT_FALSE(owner.worker.hasThread());
        EXPECT_TRUE(log.contains(korvel::logging::Error, c.logged));
        std::atomic<bool> ranAgain{false};
        owner.worker.start([&] { ranAgain = true; });
        owner.worker.join();
        EXPECT_TRUE(ranAgain);
    }
}
