#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace ndi_runtime {

// A first-in first-out queue of at most `capacity` items in storage taken once, so that
// queueing and dequeuing frames allocates nothing. A taken item's slot is reset to an empty
// item, which lets go of whatever the item held.
template <typename T>
class FrameRing {
public:
    explicit FrameRing(size_t capacity) : items(capacity) {}

    size_t capacity() const { return items.size(); }
    size_t size() const { return count; }
    bool empty() const { return count == 0; }
    bool full() const { return count == items.size(); }

    T& front() { return items[head]; }
    const T& front() const { return items[head]; }

    // Only when not full.
    void push_back(T item) {
        items[(head + count) % items.size()] = std::move(item);
        ++count;
    }

    // Only when not empty.
    void pop_front() {
        items[head] = T();
        head = (head + 1) % items.size();
        --count;
    }

    void clear() {
        while (!empty()) {
            pop_front();
        }
    }

private:
    std::vector<T> items;
    size_t head = 0;
    size_t count = 0;
};

}  // namespace ndi_runtime
