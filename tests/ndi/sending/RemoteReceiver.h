#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"

// A receiver of the in-process runtime acting as the remote end of a sender under test.
class RemoteReceiver {
public:
    struct Video {
        int xres = 0;
        int yres = 0;
        int stride = 0;
        NDIlib_FourCC_video_type_e fourCC = NDIlib_FourCC_video_type_UYVY;
        int frameRateN = 0;
        int frameRateD = 0;
        NDIlib_frame_format_type_e frameFormat = NDIlib_frame_format_type_progressive;
        std::vector<uint8_t> pixels;  // stride x yres bytes
    };
    struct Audio {
        int sampleRate = 0;
        int channels = 0;
        int samples = 0;
        std::vector<std::vector<float>> planes;  // one per channel
    };

    // Connects to the live sender published under `senderName` (the runtime's p_ndi_name).
    explicit RemoteReceiver(const std::string& senderName, NDIlib_recv_color_format_e colorFormat =
                                                               NDIlib_recv_color_format_fastest);
    ~RemoteReceiver();
    RemoteReceiver(const RemoteReceiver&) = delete;
    RemoteReceiver& operator=(const RemoteReceiver&) = delete;

    bool connected() const;
    // The next video frame, waiting up to the timeout; false when none came.
    bool captureVideo(Video* out, uint32_t timeoutMs);
    bool captureAudio(Audio* out, uint32_t timeoutMs);
    // The connection metadata texts received so far, draining the metadata queue.
    std::vector<std::string> metadata(uint32_t timeoutMs);

private:
    NDIlib_recv_instance_t instance = nullptr;
};
