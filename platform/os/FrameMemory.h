#pragma once

#include <cstddef>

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
// Windows: both do nothing (no fork there; pages fault in as they are first written).
class FrameMemory {
public:
    // Smaller blocks fault in quickly and would only split the heap's mappings.
    static constexpr size_t MinimumSize = size_t(1) << 20;
    static constexpr size_t PopulateStep = size_t(4) << 20;

    static void prepare(void* block, size_t size);
    static void release(void* block, size_t size);
};

}  // namespace korvel::os
