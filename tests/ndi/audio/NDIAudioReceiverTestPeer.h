#pragma once

#include <cstdint>

#include "ndi/receiving/NDIAudioReceiver.h"

// Reads the private state of an NDIAudioReceiver for tests, and plays the part of
// another receiver's engine update calling its playback callback.
class NDIAudioReceiverTestPeer {
public:
    struct State {
        uint32_t created = 0;
        uint32_t reused = 0;
        uint32_t captured = 0;
        uint32_t dropped = 0;
        size_t filled = 0;
        size_t submitted = 0;
        size_t free = 0;
        bool hasInstance = false;
        bool threadRunning = false;
    };

    static State state(NDIAudioReceiver& receiver);
    static bool needsSubmit(NDIAudioReceiver& receiver);
    static void printStats(NDIAudioReceiver& receiver);
    // The callback as an engine update on some other thread would run it.
    static void requestBuffers(NDIAudioReceiver& receiver);
    static bool engineExists();
};
