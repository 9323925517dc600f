#include "platform/audio/faudio/FAudioMemory.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace DirectX {

namespace {

// Every block starts with its header; the 16 bytes keep the alignment malloc gives.
struct alignas(16) Header {
    // The bytes the block holds: a list's block size, or what a large block was asked for.
    size_t capacity;
    // The list it belongs to; Large for the system's blocks.
    size_t list;
};
static_assert(sizeof(Header) == 16, "the header keeps the alignment of the block after it");

constexpr size_t Large = ~size_t(0);
constexpr size_t ListSizes[] = {64, 128, 256, FAudioMemory::LargestListed};
constexpr size_t Lists = sizeof(ListSizes) / sizeof(ListSizes[0]);

// A free block holds the next free block of its list.
struct FreeBlock {
    FreeBlock* next;
};

// Constant-initialised: usable before and after every static constructor and destructor.
struct State {
    std::mutex lock;
    FreeBlock* heads[Lists] = {};
    size_t made = 0;
    size_t free = 0;
    size_t engines = 0;
};
State state;

Header* headerOf(void* block) {
    return static_cast<Header*>(block) - 1;
}

size_t listFor(size_t size) {
    for (size_t list = 0; list < Lists; ++list) {
        if (size <= ListSizes[list]) {
            return list;
        }
    }
    return Large;
}

void* fromSystem(size_t size, size_t list) {
    auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
    if (header == nullptr) {
        return nullptr;
    }
    header->capacity = size;
    header->list = list;
    return header + 1;
}

// Called with the lock held.
void emptyListsLocked() {
    for (FreeBlock*& head : state.heads) {
        while (head != nullptr) {
            FreeBlock* next = head->next;
            std::free(headerOf(head));
            head = next;
            --state.free;
        }
    }
}

}  // namespace

void* FAUDIOCALL FAudioMemory::allocate(size_t size) {
    const size_t list = listFor(size);
    if (list == Large) {
        return fromSystem(size, Large);
    }
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (FreeBlock* block = state.heads[list]) {
            state.heads[list] = block->next;
            --state.free;
            return block;
        }
        ++state.made;
    }
    return fromSystem(ListSizes[list], list);
}

void FAUDIOCALL FAudioMemory::release(void* block) {
    if (block == nullptr) {
        return;
    }
    Header* header = headerOf(block);
    if (header->list == Large) {
        std::free(header);
        return;
    }
    std::lock_guard<std::mutex> guard(state.lock);
    // A block given back after the last engine went (none should be) is not kept.
    if (state.engines == 0) {
        std::free(header);
        return;
    }
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = state.heads[header->list];
    state.heads[header->list] = freed;
    ++state.free;
}

void* FAUDIOCALL FAudioMemory::reallocate(void* block, size_t size) {
    if (block == nullptr) {
        return allocate(size);
    }
    if (size == 0) {
        release(block);
        return nullptr;
    }
    Header* header = headerOf(block);
    if (size <= header->capacity && header->list != Large) {
        return block;
    }
    if (header->list == Large && listFor(size) == Large) {
        auto* moved = static_cast<Header*>(std::realloc(header, sizeof(Header) + size));
        if (moved == nullptr) {
            return nullptr;
        }
        moved->capacity = size;
        return moved + 1;
    }
    void* replacement = allocate(size);
    if (replacement == nullptr) {
        return nullptr;
    }
    std::memcpy(replacement, block, std::min(size, header->capacity));
    release(block);
    return replacement;
}

void FAudioMemory::engineOpened() {
    std::lock_guard<std::mutex> guard(state.lock);
    ++state.engines;
}

void FAudioMemory::engineClosed() {
    std::lock_guard<std::mutex> guard(state.lock);
    if (state.engines > 0 && --state.engines == 0) {
        emptyListsLocked();
    }
}

size_t FAudioMemory::madeBlocks() {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.made;
}

size_t FAudioMemory::freeBlocks() {
    std::lock_guard<std::mutex> guard(state.lock);
    return state.free;
}

}  // namespace DirectX
