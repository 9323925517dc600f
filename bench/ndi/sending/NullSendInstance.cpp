// A send instance that accepts everything and keeps nothing: a runtime library whose
// sending calls take the place of the in-process runtime's, which it links for all other
// calls. What remains is the sender's own work. It reads the pixels and samples it is
// given, as a runtime would, and reports one receiver.

#include <atomic>
#include <cstdint>

#include "platform/ndi_runtime/NdiRuntime.h"

namespace {

struct NullSender {
    const NDIlib_video_frame_v2_t* pending = nullptr;
    NDIlib_video_frame_v2_t held;
    std::atomic<uint64_t> checksum{0};
    std::atomic<uint64_t> videoFrames{0};
};

NullSender instance;

void read(const NDIlib_video_frame_v2_t& frame) {
    if (frame.p_data != nullptr) {
        const size_t last = static_cast<size_t>(frame.line_stride_in_bytes) * frame.yres - 1;
        instance.checksum += frame.p_data[0] + frame.p_data[last];
    }
}

}  // namespace

extern "C" {

NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t*) noexcept {
    return &instance;
}

void NDIlib_send_destroy(NDIlib_send_instance_t) noexcept {}

void NDIlib_send_clear_connection_metadata(NDIlib_send_instance_t) noexcept {}

void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t,
                                         const NDIlib_metadata_frame_t*) noexcept {}

int NDIlib_send_get_no_connections(NDIlib_send_instance_t, uint32_t) noexcept {
    return 1;
}

void NDIlib_send_send_video_v2(NDIlib_send_instance_t,
                               const NDIlib_video_frame_v2_t* frame) noexcept {
    if (instance.pending != nullptr) {
        read(instance.held);
        instance.pending = nullptr;
    }
    if (frame != nullptr) {
        read(*frame);
        ++instance.videoFrames;
    }
}

void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t,
                                     const NDIlib_video_frame_v2_t* frame) noexcept {
    if (instance.pending != nullptr) {
        read(instance.held);
        instance.pending = nullptr;
    }
    if (frame != nullptr) {
        instance.held = *frame;
        instance.pending = &instance.held;
        ++instance.videoFrames;
    }
}

// For the benchmark: the frames it was given, so that a run that sent nothing fails.
__attribute__((visibility("default"))) uint64_t korvel_null_send_video_frames() {
    return instance.videoFrames.load();
}

void NDIlib_util_send_send_audio_interleaved_16s(
    NDIlib_send_instance_t, const NDIlib_audio_frame_interleaved_16s_t* frame) noexcept {
    if (frame != nullptr && frame->p_data != nullptr) {
        instance.checksum += static_cast<uint16_t>(frame->p_data[0]);
    }
}

}  // extern "C"
