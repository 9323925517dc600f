#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "host/ScreenPainter.h"

namespace host {

// Paints the demo's moving picture on a thread of its own, frame after frame at a frame rate
// (as a display shows an application's frames: at most one per refresh interval, at its
// start), and keeps when each frame number was painted, for the latency at the texture.
class PaintLoop {
public:
    using Clock = std::chrono::steady_clock;

    // Starts painting on `painter`, which must outlive the loop.
    PaintLoop(ScreenPainter& painter, int fps);
    ~PaintLoop();
    PaintLoop(const PaintLoop&) = delete;
    PaintLoop& operator=(const PaintLoop&) = delete;

    void stop();
    // The number of the last frame painted (they count from 1).
    uint32_t painted() const { return lastPainted.load(); }
    // A paint failed and the loop ended.
    bool failed() const { return paintFailed.load(); }
    // When frame `frame` was painted, if it was among the last 1024.
    bool paintedAt(uint32_t frame, Clock::time_point& when) const;

private:
    void run(ScreenPainter& painter, int fps);

    std::array<std::atomic<int64_t>, 1024> times{};
    std::array<std::atomic<uint32_t>, 1024> frames{};
    std::atomic<bool> painting{true};
    std::atomic<bool> paintFailed{false};
    std::atomic<uint32_t> lastPainted{0};
    std::thread thread;
};

}  // namespace host
