#pragma once

// Counts the heap allocations of every thread of this process, per thread, and remembers for
// each thread the call stack that created it, so that a report can name whose thread it is.
// Linked into a program (not preloaded): it replaces malloc and its relatives and
// pthread_create for the whole process, the libraries it loads included. Not available in
// sanitizer builds, whose runtimes own malloc.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace thread_census {

constexpr int MaxThreads = 512;
constexpr int MaxFrames = 24;

bool available();

// One thread as seen at a snapshot. Threads that ended keep their last figures.
struct ThreadFigures {
    int slot = -1;
    pid_t tid = 0;
    uint64_t allocations = 0;
    uint64_t bytes = 0;
    double cpuSeconds = 0;
    bool ended = false;
};

// Fixed storage: taking a snapshot allocates nothing, so it does not count against the
// thread that takes it.
struct Snapshot {
    int count = 0;
    ThreadFigures threads[MaxThreads];
    double processCpuSeconds = 0;

    const ThreadFigures* find(int slot) const;
};

void take(Snapshot& snapshot);

// The stack that created a thread (empty for the main thread and for threads created before
// the census saw them).
struct Creation {
    int depth = 0;
    void* frames[MaxFrames] = {};
};
Creation creationOf(int slot);

// While on, the stacks of allocations are kept (up to `perThread` for each thread, and at most
// MaxSites in all), for the report to show where they come from.
constexpr int MaxSites = 8192;
void recordSites(bool on, int perThread);
struct Site {
    int slot = -1;
    int depth = 0;
    void* frames[MaxFrames] = {};
};
// The stacks kept since recording was turned on.
std::vector<Site> sites();

}  // namespace thread_census
