#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace korvel::os {

// Makes large malloc'ed blocks of frame pixels ready for use, on Linux:
// - their pages are put in place at once, as huge pages where the system has them: faulted
//   in 4 KiB at a time by the first frame written into them, a 3840x2160 frame took 23-33 ms
//   to copy instead of 4 ms on our machines, more than a frame interval; prepared so, the
//   block costs 3-14 ms once (up to 45 ms when the system must first find the memory);
// - they are left out of child processes: a fork anywhere in the host (a library starting a
//   helper program, for one) makes every inherited page copy-on-write, and the next frame
//   written into them faults page by page again. A forked child that does not exec at once
//   must not touch them.
// Only the whole pages inside a block are changed. release() gives them back their usual
// state before the block is freed, as the heap may hand that memory to anybody afterwards.
class FrameMemory {
public:
    // Smaller blocks fault in quickly and would only split the heap's mappings.
    static constexpr size_t MinimumSize = size_t(1) << 20;
    static constexpr size_t PopulateStep = size_t(4) << 20;

    static void prepare(void* block, size_t size) {
#if defined(__linux__)
        size_t length = 0;
        if (void* pages = wholePages(block, size, length)) {
            madvise(pages, length, MADV_DONTFORK);
            madvise(pages, length, MADV_HUGEPAGE);
            // In steps: a thread that maps memory meanwhile waits for one step, not the block.
            // Refused by kernels before 5.14: the pages then fault in on first use.
            for (size_t done = 0; done < length; done += PopulateStep) {
                const size_t step = length - done < PopulateStep ? length - done : PopulateStep;
                if (madvise(static_cast<char*>(pages) + done, step, MADV_POPULATE_WRITE) != 0) {
                    break;
                }
            }
        }
#else
        static_cast<void>(block);
        static_cast<void>(size);
#endif
    }

    static void release(void* block, size_t size) {
#if defined(__linux__)
        size_t length = 0;
        if (void* pages = wholePages(block, size, length)) {
            madvise(pages, length, MADV_DOFORK);
        }
#else
        static_cast<void>(block);
        static_cast<void>(size);
#endif
    }

private:
#if defined(__linux__)
    static void* wholePages(void* block, size_t size, size_t& length) {
        const long pageSize = sysconf(_SC_PAGESIZE);
        if (block == nullptr || size < MinimumSize || pageSize <= 0) {
            return nullptr;
        }
        const uintptr_t mask = static_cast<uintptr_t>(pageSize) - 1;
        const uintptr_t start = reinterpret_cast<uintptr_t>(block);
        const uintptr_t first = (start + mask) & ~mask;
        const uintptr_t end = (start + size) & ~mask;
        if (end <= first) {
            return nullptr;
        }
        length = end - first;
        return reinterpret_cast<void*>(first);
    }
#endif
};

}  // namespace korvel::os
