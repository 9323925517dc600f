/*
 * Simulates an audio voice by holding submitted buffers in a queue that moves only when finish(),
 * stop() or destroy() is called. submit() records the pointer and a checksum, and finish()
 * computes the checksum again from the same memory to detect changes. One mutex guards all state
 * that changes after construction, so control calls and queries may come from different threads.
 * The submission history is separate from the queue and survives stop() and destroy().
 */
#include "platform/audio/scripted/ScriptedAudioVoice.h"

#include <stdexcept>

namespace DirectX {

ScriptedAudioVoice::ScriptedAudioVoice(const AudioOutputFormat& format) : voiceFormat(format) {}

AudioOutputFormat ScriptedAudioVoice::format() const {
    // Needs no lock, as voiceFormat is const and set in the constructor.
    return voiceFormat;
}

bool ScriptedAudioVoice::isPlaying() const {
    std::lock_guard<std::mutex> lock(mutex);
    return playing;
}

bool ScriptedAudioVoice::isDestroyed() const {
    std::lock_guard<std::mutex> lock(mutex);
    return destroyed;
}

float ScriptedAudioVoice::volume() const {
    std::lock_guard<std::mutex> lock(mutex);
    return gain;
}

int ScriptedAudioVoice::startCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return starts;
}

int ScriptedAudioVoice::stopCount() const {
    std::lock_guard<std::mutex> lock(mutex);
    return stops;
}

std::vector<ScriptedAudioVoice::Submission> ScriptedAudioVoice::submissions() const {
    std::lock_guard<std::mutex> lock(mutex);
    return history;
}

uint32_t ScriptedAudioVoice::queuedBuffers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return static_cast<uint32_t>(queue.size());
}

uint64_t ScriptedAudioVoice::finishedBuffers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return finished;
}

uint32_t ScriptedAudioVoice::corruptedBuffers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return corrupted;
}

// Works whether or not the voice is playing. With 3 buffers queued, finish(5) returns 3 and leaves
// the queue empty.
uint32_t ScriptedAudioVoice::finish(uint32_t count) {
    std::lock_guard<std::mutex> lock(mutex);
    uint32_t done = 0;
    while (done < count && !queue.empty()) {
        const Queued& front = queue.front();
        // Reading the bytes here is what a real voice does while playing them.
        if (checksum(front.bytes, front.length) != front.checksum) {
            ++corrupted;
        }
        // Popped only after the checksum, since `front` refers to the element inside the queue.
        queue.pop_front();
        ++finished;
        ++done;
    }
    return done;
}

uint32_t ScriptedAudioVoice::finishAll() {
    // Takes no lock itself: finish() does, and std::mutex must not be locked twice by one thread.
    return finish(UINT32_MAX);
}

void ScriptedAudioVoice::failNextSubmit(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex);
    // An empty `failure` means that nothing is armed, so an empty message is replaced or submit()
    // would not throw.
    failure = message.empty() ? std::string("scripted submit failure") : message;
}

void ScriptedAudioVoice::start() {
    std::lock_guard<std::mutex> lock(mutex);
    playing = true;
    ++starts;
}

void ScriptedAudioVoice::stop() {
    std::lock_guard<std::mutex> lock(mutex);
    playing = false;
    ++stops;
    // Dropped buffers count as finished but are not checksummed, so `corrupted` stays as it was.
    finished += queue.size();
    queue.clear();
}

void ScriptedAudioVoice::setVolume(float volume) {
    std::lock_guard<std::mutex> lock(mutex);
    gain = volume;
}

void ScriptedAudioVoice::submit(const uint8_t* bytes, uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex);
    if (!failure.empty()) {
        std::string message;
        // The swap disarms the failure, so one submit throws and the next goes through. Throwing
        // here leaves the refused buffer out of both history and queue.
        message.swap(failure);
        throw std::runtime_error(message);
    }
    history.push_back({bytes, length});
    // Only the pointer is kept, so the bytes must stay readable until the buffer leaves the queue.
    queue.push_back({bytes, length, checksum(bytes, length)});
}

void ScriptedAudioVoice::destroy() {
    std::lock_guard<std::mutex> lock(mutex);
    // Unlike stop(), this adds nothing to `finished` or `stops`.
    destroyed = true;
    playing = false;
    // Dropped unread, as a destroyed voice never touches its buffers again.
    queue.clear();
}

uint64_t ScriptedAudioVoice::checksum(const uint8_t* bytes, uint32_t length) {
    uint64_t hash = 1469598103934665603ull;
    // A length of 0 reads nothing and returns the starting value.
    for (uint32_t i = 0; i < length; ++i) {
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    }
    return hash;
}

}  // namespace DirectX
