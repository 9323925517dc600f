#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "ndi/buffers/AudioBuffer.h"

// A double-ended queue of shared AudioBuffer pointers with a fixed capacity, so that
// moving buffers between an audio receiver's queues never touches the heap (a standard
// deque allocates and frees its blocks as elements pass through).
class AudioBufferRing {
public:
    explicit AudioBufferRing(size_t capacity);

    bool empty() const { return count == 0; }
    size_t size() const { return count; }
    size_t capacity() const { return slots.size(); }

    // Oldest first.
    std::shared_ptr<AudioBuffer>& front();
    std::shared_ptr<AudioBuffer>& back();
    // The index-th element from the front.
    std::shared_ptr<AudioBuffer>& operator[](size_t index);

    // Throws std::length_error when full.
    void push_back(std::shared_ptr<AudioBuffer> buffer);
    void push_front(std::shared_ptr<AudioBuffer> buffer);
    void pop_front();
    void clear();

private:
    size_t slotOf(size_t index) const { return (head + index) % slots.size(); }

    std::vector<std::shared_ptr<AudioBuffer>> slots;
    size_t head = 0;
    size_t count = 0;
};
