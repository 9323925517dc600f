/*
 * Gives a test a real sender whose queue it drains itself: start hands the sender to a capture,
 * which commits frames, and nextFrame polls the queue until one is there or time runs out.
 */
#include "tests/capture/display/CaptureTestSender.h"

#include <stdexcept>
#include <thread>

#include "platform/ndi_runtime/NdiRuntime.h"

CaptureTestSender::CaptureTestSender() : initialized(NDIlib_initialize()) {
    NDISenderSettings settings;
    settings.clockVideo = false;
    VideoDescription description;
    description.width = 1920;
    description.height = 1200;
    description.fourCC = NDIFourCC::BGRX;
    if (!initialized || !ndiSender.createSender("korvel capture test", settings, description)) {
        throw std::runtime_error("cannot create the test sender");
    }
}

CaptureTestSender::~CaptureTestSender() {
    // Released while the runtime is still up; the member's own destructor runs only after this
    // body.
    ndiSender.releaseSender();
    if (initialized) {
        NDIlib_destroy();
    }
}

int CaptureTestSender::committed() const {
    auto queue = ndiSender.getBufferQueue();
    return queue ? queue->getCount() : 0;
}

std::shared_ptr<Buffer> CaptureTestSender::nextFrame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The count is tested before the deadline, so a zero timeout still returns a frame already
    // committed.
    while (committed() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return ndiSender.getReadBuffer();
}

void CaptureTestSender::start(DesktopCapture& capture) {
    if (!capture.start(&ndiSender)) {
        throw std::runtime_error("the capture thread did not start");
    }
}
