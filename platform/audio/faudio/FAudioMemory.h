#pragma once

#include <FAudio.h>

#include <cstddef>

namespace DirectX {

// The allocator FAudio is created with. FAudio takes a small block for every buffer submitted
// (its queue entry) and its mixing thread gives it back when the buffer has played: those
// blocks come from free lists and return to them, so that submitting allocates nothing once
// the lists hold as many blocks as are ever queued at once. Larger blocks are the system's.
//
// FAudio's allocator functions take no context, so the lists are the process's. They are
// emptied when the last engine made with them is released (FAudio has given every block
// back by then); engineOpened/engineClosed count the engines.
class FAudioMemory {
public:
    static void* FAUDIOCALL allocate(size_t size);
    static void FAUDIOCALL release(void* block);
    static void* FAUDIOCALL reallocate(void* block, size_t size);

    static void engineOpened();
    static void engineClosed();

    // Blocks taken from the system for the free lists so far, and kept free now.
    static size_t madeBlocks();
    static size_t freeBlocks();

    // The largest block served from the lists.
    static constexpr size_t LargestListed = 512;
};

}  // namespace DirectX
