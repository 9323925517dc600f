/*
 * Counts heap allocations per thread by standing in for malloc, its relatives and pthread_create,
 * and forwards the calls to the C library. A thread gets a slot in a fixed table when it starts
 * through the replaced pthread_create, or else at its first allocation, and count() adds to that
 * slot. take() copies the slots into a snapshot; recordSites() switches on the keeping of
 * allocation stacks, which sites() returns. The tables are static because the counting code runs
 * inside malloc and cannot lean on the heap. Sanitizer builds get stubs that report nothing.
 */
#include "bench/pipeline/ThreadCensus.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)

namespace thread_census {
bool available() {
    return false;
}
const ThreadFigures* Snapshot::find(int) const {
    return nullptr;
}
// Clearing the count is enough for the snapshot to read as empty.
void take(Snapshot& snapshot) {
    snapshot.count = 0;
}
Creation creationOf(int) {
    return Creation();
}
void recordSites(bool, int) {}
std::vector<Site> sites() {
    return {};
}
}  // namespace thread_census

#else

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace thread_census {

namespace {

// The owning thread counts into it while take() may read it from another, hence the atomics. A
// slot is not given back, so an ended thread's figures stay.
struct Slot {
    std::atomic<pid_t> tid{0};
    std::atomic<uint64_t> allocations{0};
    std::atomic<uint64_t> bytes{0};
    std::atomic<bool> ended{false};
    // CPU time when the thread ended, or as last read while it ran.
    std::atomic<int64_t> cpuNanoseconds{0};
    std::atomic<int> sitesKept{0};
    // Written by the thread itself before `published`, read by the report after it.
    Creation creation;
    std::atomic<bool> published{false};
};

// Constant-initialised, so allocations made before main(), by static constructors for example, can
// already be counted.
Slot slots[MaxThreads];
std::atomic<int> slotsUsed{0};
// -1 until this thread has claimed a slot.
thread_local int ownSlot = -1;

std::atomic<bool> keepingSites{false};
std::atomic<int> sitesPerThread{0};
Site keptSites[MaxSites];
std::atomic<int> sitesUsed{0};
// backtrace() may allocate, which leads back through count() to keepSite(); this flag ends that
// loop.
thread_local bool insideSite = false;

int64_t nanoseconds(const timespec& t) {
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The last slot takes every thread beyond the limit.
int claimSlot(const Creation* creation) {
    int slot = slotsUsed.fetch_add(1);
    if (slot >= MaxThreads) {
        slotsUsed.store(MaxThreads);
        slot = MaxThreads - 1;
    }
    // Nothing here may allocate: ownSlot is not set yet, so count() would come back and claim
    // another slot. `published` follows tid and creation because take() and creationOf() use a
    // slot only once it is set.
    Slot& own = slots[slot];
    own.tid.store(static_cast<pid_t>(syscall(SYS_gettid)));
    if (creation != nullptr) {
        own.creation = *creation;
    }
    own.published.store(true);
    ownSlot = slot;
    return slot;
}

void keepSite(int slot) {
    if (insideSite) {
        return;
    }
    Slot& own = slots[slot];
    // The thread's own share is checked before an index is taken, so a thread that has used it up
    // takes no room from others.
    if (own.sitesKept.load(std::memory_order_relaxed) >= sitesPerThread.load()) {
        return;
    }
    const int index = sitesUsed.fetch_add(1);
    if (index >= MaxSites) {
        // Set back so that the counter does not keep growing with further allocations.
        sitesUsed.store(MaxSites);
        return;
    }
    own.sitesKept.fetch_add(1, std::memory_order_relaxed);
    insideSite = true;
    Site& site = keptSites[index];
    // The stack starts with the census's own frames, which use up part of MaxFrames.
    site.depth = backtrace(site.frames, MaxFrames);
    site.slot = slot;
    insideSite = false;
}

// Runs before the real allocation, so requests that then fail are counted too. A slot claimed here
// has no creation stack.
void count(size_t size) {
    const int slot = ownSlot >= 0 ? ownSlot : claimSlot(nullptr);
    slots[slot].allocations.fetch_add(1, std::memory_order_relaxed);
    slots[slot].bytes.fetch_add(size, std::memory_order_relaxed);
    if (keepingSites.load(std::memory_order_relaxed)) {
        keepSite(slot);
    }
}

struct Start {
    void* (*routine)(void*);
    void* argument;
    Creation creation;
};

// Runs first on the new thread. The block is copied and freed before the routine is called, since
// a routine that leaves through pthread_exit does not come back here.
void* startThread(void* argument) {
    Start start = *static_cast<Start*>(argument);
    std::free(argument);
    const int slot = claimSlot(&start.creation);
    void* result = start.routine(start.argument);
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    // Stored before `ended`, so that take(), which reads the flag first, finds the final time once
    // the flag is set.
    slots[slot].cpuNanoseconds.store(nanoseconds(cpu));
    slots[slot].ended.store(true);
    return result;
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

}  // namespace

// glibc's own entry points, which the replacements below forward to. The replacements are
// seen by every library of the process (the program is built with hidden visibility).
#define CENSUS_EXPORT __attribute__((visibility("default")))
extern "C" {
// Calling these by name needs no dlsym, which may itself allocate and so land back in the
// replacements.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
void* __libc_memalign(size_t alignment, size_t size);
void* __libc_valloc(size_t size);
void* __libc_pvalloc(size_t size);

CENSUS_EXPORT void* malloc(size_t size) {
    count(size);
    return __libc_malloc(size);
}

CENSUS_EXPORT void* calloc(size_t number, size_t size) {
    count(number * size);
    return __libc_calloc(number, size);
}

CENSUS_EXPORT void* realloc(void* pointer, size_t size) {
    // The whole new size counts as a fresh allocation: growing a block from 100 to 150 bytes adds
    // 150, not 50.
    count(size);
    return __libc_realloc(pointer, size);
}

// Frees are not counted: the figures are all that was asked for, not what is in use.
CENSUS_EXPORT void free(void* pointer) {
    __libc_free(pointer);
}

CENSUS_EXPORT void* memalign(size_t alignment, size_t size) {
    count(size);
    return __libc_memalign(alignment, size);
}

CENSUS_EXPORT void* aligned_alloc(size_t alignment, size_t size) {
    count(size);
    return __libc_memalign(alignment, size);
}

CENSUS_EXPORT int posix_memalign(void** out, size_t alignment, size_t size) {
    count(size);
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return 12;  // ENOMEM
    }
    *out = pointer;
    return 0;
}

CENSUS_EXPORT void* valloc(size_t size) {
    count(size);
    return __libc_valloc(size);
}

CENSUS_EXPORT void* pvalloc(size_t size) {
    count(size);
    return __libc_pvalloc(size);
}

// Runs on the creating thread, so the stack taken here is the creator's; startThread() carries it
// over to the new thread's slot.
CENSUS_EXPORT int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                 void* (*routine)(void*), void* argument) {
    static const auto real = reinterpret_cast<CreateFunction>(dlsym(RTLD_NEXT, "pthread_create"));
    // Taken straight from glibc so that the census does not count its own block.
    auto* start = static_cast<Start*>(__libc_malloc(sizeof(Start)));
    if (start == nullptr) {
        return 11;  // EAGAIN
    }
    start->routine = routine;
    start->argument = argument;
    start->creation = Creation();
    start->creation.depth = backtrace(start->creation.frames, MaxFrames);
    const int result = real(thread, attributes, &startThread, start);
    // After success the block belongs to the new thread, which may already have freed it. After a
    // failure startThread() never runs, so it is freed here.
    if (result != 0) {
        __libc_free(start);
    }
    return result;
}
}

bool available() {
    return true;
}

// A position in `threads` need not equal the slot number, because take() leaves out unpublished
// slots; hence the search.
const ThreadFigures* Snapshot::find(int slot) const {
    for (int i = 0; i < count; ++i) {
        if (threads[i].slot == slot) {
            return &threads[i];
        }
    }
    return nullptr;
}

void take(Snapshot& snapshot) {
    const int used = slotsUsed.load();
    snapshot.count = 0;
    for (int slot = 0; slot < used; ++slot) {
        Slot& own = slots[slot];
        if (!own.published.load()) {
            continue;
        }
        ThreadFigures& figures = snapshot.threads[snapshot.count++];
        figures.slot = slot;
        figures.tid = own.tid.load();
        figures.allocations = own.allocations.load();
        figures.bytes = own.bytes.load();
        figures.ended = own.ended.load();
        if (!figures.ended) {
            // The CPU clock of another thread of this process, by its thread id: what
            // pthread_getcpuclockid gives, without a pthread_t that may be gone.
            const clockid_t clock = static_cast<clockid_t>((~figures.tid) << 3) | 6;
            timespec cpu{};
            // For thread id 1000 the clock is (-1001 * 8) | 6 = -8002. The call fails once the
            // thread is gone, as after pthread_exit, which skips the end of startThread(); the
            // time last read then stands.
            if (clock_gettime(clock, &cpu) == 0) {
                own.cpuNanoseconds.store(nanoseconds(cpu));
            } else {
                figures.ended = true;
            }
        }
        figures.cpuSeconds = static_cast<double>(own.cpuNanoseconds.load()) / 1e9;
    }
    // Covers the whole process, threads without a slot included, so it can exceed the sum of the
    // figures above.
    timespec process{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    snapshot.processCpuSeconds = static_cast<double>(nanoseconds(process)) / 1e9;
}

Creation creationOf(int slot) {
    if (slot < 0 || slot >= MaxThreads || !slots[slot].published.load()) {
        return Creation();
    }
    return slots[slot].creation;
}

void recordSites(bool on, int perThread) {
    if (on) {
        // The first backtrace loads the unwinder, which allocates: done here, not inside an
        // allocation.
        void* warmUp[4];
        backtrace(warmUp, 4);
        // Set before keepingSites, so that recording does not begin under the old limit. Kept
        // stacks and per-thread counts are not cleared: turning recording on again continues with
        // the same shares.
        sitesPerThread.store(perThread);
    }
    keepingSites.store(on);
}

std::vector<Site> sites() {
    // Read once, because push_back() below allocates and can itself add sites while recording is
    // on.
    const int used = sitesUsed.load();
    std::vector<Site> result;
    for (int i = 0; i < used && i < MaxSites; ++i) {
        // A slot of -1 marks an entry that was reserved but not filled.
        if (keptSites[i].slot >= 0) {
            result.push_back(keptSites[i]);
        }
    }
    return result;
}

}  // namespace thread_census

#endif
