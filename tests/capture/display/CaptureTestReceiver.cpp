/*
 * Looks a sender up by name, connects a receiver to it, then polls in short waits and hands each
 * picture back as a copy that outlives the runtime's frame.
 */
#include "tests/capture/display/CaptureTestReceiver.h"

#include <stdexcept>

#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

CaptureTestReceiver::CaptureTestReceiver(const std::string& senderName) {
    ndi_runtime_test::SenderInfo info;
    if (!ndi_runtime_test::findSender(senderName, &info)) {
        throw std::runtime_error("no sender " + senderName);
    }
    NDIlib_recv_create_v3_t create;
    // These pointers borrow the strings in `info`, which must stay alive until the create call
    // below returns.
    create.source_to_connect_to.p_ndi_name = info.fullName.c_str();
    create.source_to_connect_to.p_url_address = info.urlAddress.c_str();
    create.color_format = NDIlib_recv_color_format_BGRX_BGRA;
    receiver = NDIlib_recv_create_v3(&create);
    if (!receiver) {
        throw std::runtime_error("cannot receive " + senderName);
    }
}

CaptureTestReceiver::~CaptureTestReceiver() {
    NDIlib_recv_destroy(receiver);
}

CaptureTestReceiver::Video CaptureTestReceiver::receive(std::chrono::milliseconds timeout) {
    Video video;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Tries at least once, even with a zero timeout; the last 20 ms wait may run past the
    // deadline.
    do {
        NDIlib_video_frame_v2_t frame;
        if (NDIlib_recv_capture_v2(receiver, &frame, nullptr, nullptr, 20) ==
            NDIlib_frame_type_video) {
            video.width = frame.xres;
            video.height = frame.yres;
            video.lineStride = frame.line_stride_in_bytes;
            video.fourCC = frame.FourCC;
            // Copied before the free below gives the pixels back; row padding is included, so 16
            // rows of 384 bytes make 6144.
            video.bytes.assign(frame.p_data,
                               frame.p_data + static_cast<size_t>(frame.line_stride_in_bytes) *
                                                  static_cast<size_t>(frame.yres));
            NDIlib_recv_free_video_v2(receiver, &frame);
            return video;
        }
    } while (std::chrono::steady_clock::now() < deadline);
    return video;
}
