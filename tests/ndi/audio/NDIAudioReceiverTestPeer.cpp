/*
 * Copies an NDIAudioReceiver's counters, queue sizes and flags into a State, and forwards a few
 * calls to its private members. The three queue sizes are read under their own shared locks and
 * the sound instance under the static AudioLock, one after another and not nested. A State taken
 * while the receiver works is therefore no single instant: a buffer moving between queues may be
 * counted twice or not at all.
 */
#include "tests/ndi/audio/NDIAudioReceiverTestPeer.h"

#include <mutex>
#include <shared_mutex>

#include "platform/os/SharedMutex.h"

NDIAudioReceiverTestPeer::State NDIAudioReceiverTestPeer::state(NDIAudioReceiver& receiver) {
    State state;
    state.created = receiver.createdBuffers;
    state.reused = receiver.reusedBuffers;
    state.captured = receiver.capturedFrames;
    state.dropped = receiver.droppedFrames;
    {
        std::shared_lock<korvel::os::SharedMutex> lock(receiver.submittedMutex);
        state.submitted = receiver.submittedBuffers.size();
    }
    {
        std::shared_lock<korvel::os::SharedMutex> lock(receiver.filledMutex);
        state.filled = receiver.filledBuffers.size();
    }
    {
        std::shared_lock<korvel::os::SharedMutex> lock(receiver.freeMutex);
        state.free = receiver.freeBuffers.size();
    }
    {
        std::lock_guard<std::mutex> audio(NDIAudioReceiver::AudioLock);
        state.hasInstance = receiver.soundInstance != nullptr;
    }
    state.threadRunning = receiver.running;
    return state;
}

bool NDIAudioReceiverTestPeer::needsSubmit(NDIAudioReceiver& receiver) {
    return receiver.needsSubmit;
}

void NDIAudioReceiverTestPeer::printStats(NDIAudioReceiver& receiver) {
    receiver.printStats();
}

// AudioLock stays held for the whole callback. It is a std::mutex and not recursive, so the
// callback must not lock it again on this thread.
void NDIAudioReceiverTestPeer::requestBuffers(NDIAudioReceiver& receiver) {
    std::lock_guard<std::mutex> audio(NDIAudioReceiver::AudioLock);
    receiver.audioPlaybackCallback(receiver.soundInstance.get());
}

bool NDIAudioReceiverTestPeer::engineExists() {
    std::lock_guard<std::mutex> audio(NDIAudioReceiver::AudioLock);
    return NDIAudioReceiver::AudioOutput != nullptr;
}
