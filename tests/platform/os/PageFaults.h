#pragma once

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// Page faults of the calling thread while it writes one byte into every page of a block, and a
// fork that leaves the process's memory copy-on-write. Frame memory that costs a fault per page
// on its first frame, or again after a fork, holds a frame at 3840x2160 up by tens of ms.
namespace korvel::test {

constexpr size_t PageBytes = 4096;
// The first and last page of a malloc'ed block are shared with its neighbours and left as
// they are: each may fault once.
constexpr long SharedEdgePages = 2;

// Whether the kernel puts pages in place ahead (Linux 5.14 on).
inline bool populateSupported() {
    void* probe =
        mmap(nullptr, PageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) {
        return false;
    }
    const bool supported = madvise(probe, PageBytes, MADV_POPULATE_WRITE) == 0;
    munmap(probe, PageBytes);
    return supported;
}

// Not instrumented: a sanitizer's own shadow memory would fault as well.
__attribute__((no_sanitize("address", "thread"))) inline long faultsWriting(void* block,
                                                                            size_t size) {
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    volatile uint8_t* bytes = static_cast<volatile uint8_t*>(block);
    for (size_t offset = 0; offset < size; offset += PageBytes) {
        bytes[offset] = static_cast<uint8_t>(bytes[offset] + 1);
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    return (after.ru_minflt + after.ru_majflt) - (before.ru_minflt + before.ru_majflt);
}

// Reads one byte of every page in a child process. True when the child read them all: the
// block was inherited.
__attribute__((no_sanitize("address", "thread"))) inline bool childReads(const void* block,
                                                                         size_t size) {
    const pid_t child = fork();
    if (child == 0) {
        const volatile uint8_t* bytes = static_cast<const volatile uint8_t*>(block);
        uint8_t sum = 0;
        for (size_t offset = 0; offset < size; offset += PageBytes) {
            sum = static_cast<uint8_t>(sum + bytes[offset]);
        }
        static_cast<void>(sum);
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// A child that ends at once: afterwards every page the process shares with it was made
// copy-on-write and faults at its next write.
inline bool forkAndWait() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    return child > 0 && waitpid(child, &status, 0) == child;
}

}  // namespace korvel::test
