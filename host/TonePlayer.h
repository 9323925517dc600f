#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "host/PulseStream.h"

namespace host {

// Plays a sine tone into a sink of a PulseAudio server (empty: the default one)
// on its own thread, until stopped.
class TonePlayer {
public:
    TonePlayer() = default;
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;

    bool start(const std::string& sink, double frequency, double amplitude, std::string& error);
    void stop();

private:
    void run();

    PulseStream stream;
    double toneFrequency = 440;
    double toneAmplitude = 0.25;
    std::atomic<bool> running{false};
    std::thread thread;
};

}  // namespace host
