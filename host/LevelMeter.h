#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "host/PulseStream.h"

namespace host {

// Records a source of the sound server (a sink's monitor) and keeps the level
// of the last 100 ms in dBFS, for the progress line.
class LevelMeter {
public:
    LevelMeter() = default;
    ~LevelMeter();
    LevelMeter(const LevelMeter&) = delete;
    LevelMeter& operator=(const LevelMeter&) = delete;

    bool start(const std::string& device, std::string& error);
    void stop();
    float levelDb() const { return level.load(); }

private:
    void run();

    PulseStream stream;
    std::atomic<bool> running{false};
    std::atomic<float> level{-120.0f};
    std::thread thread;
};

}  // namespace host
