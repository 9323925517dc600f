#pragma once

#include <chrono>
#include <memory>

#include "capture/DesktopCapture.h"
#include "ndi/buffers/Buffer.h"
#include "ndi/sending/NDISender.h"

// A created sender whose video queue the test reads itself (no sending thread),
// and the start of a capture thread feeding it.
class CaptureTestSender {
public:
    CaptureTestSender();
    ~CaptureTestSender();
    CaptureTestSender(const CaptureTestSender&) = delete;
    CaptureTestSender& operator=(const CaptureTestSender&) = delete;

    NDISender& sender() { return ndiSender; }
    // The next committed buffer, or null when none comes within `timeout`.
    std::shared_ptr<Buffer> nextFrame(std::chrono::milliseconds timeout);
    int committed() const;

    void start(DesktopCapture& capture);

private:
    bool initialized;
    NDISender ndiSender;
};
