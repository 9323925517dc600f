#include "platform/os/FrameMemory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace korvel::os {

namespace {

// The whole pages inside the block, or null when there are none (or it is too small).
void* wholePages(void* block, size_t size, size_t& length) {
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (block == nullptr || size < FrameMemory::MinimumSize || pageSize <= 0) {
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

}  // namespace

void FrameMemory::prepare(void* block, size_t size) {
    size_t length = 0;
    void* pages = wholePages(block, size, length);
    if (pages == nullptr) {
        return;
    }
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

void FrameMemory::release(void* block, size_t size) {
    size_t length = 0;
    if (void* pages = wholePages(block, size, length)) {
        madvise(pages, length, MADV_DOFORK);
    }
}

}  // namespace korvel::os
