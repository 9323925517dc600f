/*
 * Steps a head index and a count around a fixed vector, wrapping at its end, so elements stay in
 * their slots.
 */
#include "ndi/receiving/AudioBufferRing.h"

#include <stdexcept>

// At least one slot, because slotOf takes a remainder by the slot count.
AudioBufferRing::AudioBufferRing(size_t capacity) : slots(capacity > 0 ? capacity : 1) {}

std::shared_ptr<AudioBuffer>& AudioBufferRing::front() {
    return slots[head];
}

std::shared_ptr<AudioBuffer>& AudioBufferRing::back() {
    return slots[slotOf(count - 1)];
}

std::shared_ptr<AudioBuffer>& AudioBufferRing::operator[](size_t index) {
    return slots[slotOf(index)];
}

void AudioBufferRing::push_back(std::shared_ptr<AudioBuffer> buffer) {
    if (count == slots.size()) {
        throw std::length_error("Audio buffer queue full");
    }
    slots[slotOf(count)] = std::move(buffer);
    ++count;
}

void AudioBufferRing::push_front(std::shared_ptr<AudioBuffer> buffer) {
    if (count == slots.size()) {
        throw std::length_error("Audio buffer queue full");
    }
    // Adding the size first keeps the unsigned subtraction from wrapping: with 4 slots, head 0
    // becomes 3.
    head = (head + slots.size() - 1) % slots.size();
    slots[head] = std::move(buffer);
    ++count;
}

void AudioBufferRing::pop_front() {
    if (count == 0) {
        return;
    }
    // Otherwise the vacated slot would keep its buffer alive until overwritten.
    slots[head].reset();
    head = slotOf(1);
    --count;
}

void AudioBufferRing::clear() {
    while (count > 0) {
        pop_front();
    }
    head = 0;
}
