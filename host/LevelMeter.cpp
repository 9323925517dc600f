/*
 * A background thread reads 100 ms blocks of stereo float samples and publishes the RMS of each in
 * dBFS through an atomic, so the level can be polled without a lock.
 */
#include "host/LevelMeter.h"

#include <cmath>
#include <vector>

namespace host {

LevelMeter::~LevelMeter() {
    stop();
}

bool LevelMeter::start(const std::string& device, std::string& error) {
    if (!stream.open(PulseStream::Direction::Record, device, "level", PulseStream::Samples::Float32,
                     48000, 2, 10000, error)) {
        return false;
    }
    running.store(true);
    thread = std::thread([this] { run(); });
    return true;
}

void LevelMeter::stop() {
    // The flag is checked only between blocks, so the join waits for the read in progress to
    // return.
    running.store(false);
    if (thread.joinable()) {
        thread.join();
    }
}

void LevelMeter::run() {
    std::vector<float> block(4800 * 2);  // 100 ms
    while (running.load()) {
        if (!stream.read(block.data(), block.size() * sizeof(float))) {
            level.store(-120.0f);
            return;
        }
        double sum = 0;
        for (float s : block) {
            sum += double(s) * s;
        }
        double rms = std::sqrt(sum / double(block.size()));
        // The threshold keeps zero out of log10: silence gives -120, an RMS of 0.5 about -6.
        level.store(rms > 1e-6 ? float(20.0 * std::log10(rms)) : -120.0f);
    }
}

}  // namespace host
