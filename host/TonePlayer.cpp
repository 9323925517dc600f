/*
 * Synthesises a sine as 16-bit stereo and writes it to the stream from a worker thread. start()
 * opens the stream before the thread exists, and stop() clears the shared flag and joins.
 */
#include "host/TonePlayer.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace host {

namespace {

constexpr uint32_t Rate = 48000;
constexpr uint32_t Channels = 2;

}  // namespace

TonePlayer::~TonePlayer() {
    stop();
}

bool TonePlayer::start(const std::string& sink, double frequency, double amplitude,
                       std::string& error) {
    // Set before the thread starts, since run() reads them without a lock. A second start() needs
    // stop() first: assigning to a joinable std::thread ends the program.
    toneFrequency = frequency;
    toneAmplitude = amplitude;
    if (!stream.open(PulseStream::Direction::Playback, sink, "tone", PulseStream::Samples::Int16,
                     Rate, Channels, 20000, error)) {
        return false;
    }
    running.store(true);
    thread = std::thread([this] { run(); });
    return true;
}

void TonePlayer::stop() {
    running.store(false);
    // Makes stop() harmless before start() or when repeated, and still joins a thread that ended
    // itself after a failed write.
    if (thread.joinable()) {
        thread.join();
    }
}

void TonePlayer::run() {
    constexpr uint32_t Frames = Rate / 100;  // 10 ms per write
    std::vector<int16_t> block(Frames * Channels);
    // Counts across blocks to keep the phase continuous: at 440 Hz a block holds 4.4 cycles, so
    // restarting at zero would click.
    uint64_t position = 0;
    const double step = 2.0 * M_PI * toneFrequency / Rate;
    while (running.load()) {
        for (uint32_t i = 0; i < Frames; ++i, ++position) {
            auto sample =
                int16_t(std::lround(32767.0 * toneAmplitude * std::sin(step * double(position))));
            for (uint32_t c = 0; c < Channels; ++c) {
                block[i * Channels + c] = sample;
            }
        }
        if (!stream.write(block.data(), block.size() * sizeof(int16_t))) {
            return;  // the server went away; the demo reports the missing audio
        }
    }
}

}  // namespace host
