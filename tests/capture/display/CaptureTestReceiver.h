#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"

// A receiver of the bundled runtime connected to one sender of this process, as a receiver
// on the network would be: it counts as a connection and gets the frames the sender sends.
class CaptureTestReceiver {
public:
    struct Video {
        int width = 0;
        int height = 0;
        int lineStride = 0;
        NDIlib_FourCC_video_type_e fourCC = NDIlib_FourCC_video_type_BGRX;
        std::vector<uint8_t> bytes;  // height rows of lineStride bytes
    };

    // Connects to the sender whose name is `senderName`; throws when there is none.
    explicit CaptureTestReceiver(const std::string& senderName);
    ~CaptureTestReceiver();
    CaptureTestReceiver(const CaptureTestReceiver&) = delete;
    CaptureTestReceiver& operator=(const CaptureTestReceiver&) = delete;

    // The next video frame, or one with width 0 when none comes within `timeout`.
    Video receive(std::chrono::milliseconds timeout);

private:
    NDIlib_recv_instance_t receiver = nullptr;
};
