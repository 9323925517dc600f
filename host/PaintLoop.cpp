#include "host/PaintLoop.h"

namespace host {

PaintLoop::PaintLoop(ScreenPainter& painter, int fps) {
    thread = std::thread([this, &painter, fps] { run(painter, fps); });
}

PaintLoop::~PaintLoop() {
    stop();
}

void PaintLoop::stop() {
    painting.store(false);
    if (thread.joinable()) {
        thread.join();
    }
}

bool PaintLoop::paintedAt(uint32_t frame, Clock::time_point& when) const {
    const size_t at = frame % times.size();
    if (frames[at].load() != frame) {
        return false;
    }
    when = Clock::time_point(Clock::duration(times[at].load()));
    return true;
}

void PaintLoop::run(ScreenPainter& painter, int fps) {
    auto next = Clock::now();
    const auto interval =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
    for (uint32_t frame = 1; painting.load(); ++frame) {
        if (!painter.paint(frame)) {
            paintFailed.store(true);
            break;
        }
        const size_t at = frame % times.size();
        times[at].store(Clock::now().time_since_epoch().count());
        frames[at].store(frame);
        lastPainted.store(frame);
        // A paint that ran into the next interval is shown in that one, so the next paint
        // waits for the interval after instead of following at once in a burst that catches
        // up.
        next += interval;
        const auto now = Clock::now();
        if (next < now) {
            next += ((now - next) / interval + 1) * interval;
        }
        std::this_thread::sleep_until(next);
    }
}

}  // namespace host
