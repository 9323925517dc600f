/*
 * Stands at the far end of a sender: looks it up by name through the runtime's test controls,
 * connects to it, and copies what arrives into plain structs and strings. If the lookup or the
 * creation fails, `instance` stays null and the methods answer false or an empty list, so
 * connected() is what tells a missing sender from a missing frame. A captured frame goes back to
 * the runtime once its contents have been copied.
 */
#include "tests/ndi/sending/RemoteReceiver.h"

#include <cstring>

#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

RemoteReceiver::RemoteReceiver(const std::string& senderName,
                               NDIlib_recv_color_format_e colorFormat) {
    ndi_runtime_test::SenderInfo info;
    if (!ndi_runtime_test::findSender(senderName, &info)) {
        return;
    }
    // The settings hold raw pointers into the strings of `info`, so `info` has to stay alive until
    // the create call below has returned.
    NDIlib_recv_create_v3_t settings;
    settings.source_to_connect_to.p_ndi_name = info.fullName.c_str();
    settings.source_to_connect_to.p_url_address = info.urlAddress.c_str();
    settings.color_format = colorFormat;
    settings.bandwidth = NDIlib_recv_bandwidth_highest;
    settings.allow_video_fields = true;
    settings.p_ndi_recv_name = "remote";
    instance = NDIlib_recv_create_v3(&settings);
}

RemoteReceiver::~RemoteReceiver() {
    if (instance != nullptr) {
        NDIlib_recv_destroy(instance);
    }
}

bool RemoteReceiver::connected() const {
    return instance != nullptr && NDIlib_recv_get_no_connections(instance) > 0;
}

bool RemoteReceiver::captureVideo(Video* out, uint32_t timeoutMs) {
    if (instance == nullptr) {
        return false;
    }
    NDIlib_video_frame_v2_t frame;
    // Null audio and metadata pointers restrict this capture to video. On a timeout `out` keeps
    // its previous contents.
    if (NDIlib_recv_capture_v2(instance, &frame, nullptr, nullptr, timeoutMs) !=
        NDIlib_frame_type_video) {
        return false;
    }
    out->xres = frame.xres;
    out->yres = frame.yres;
    out->stride = frame.line_stride_in_bytes;
    out->fourCC = frame.FourCC;
    out->frameRateN = frame.frame_rate_N;
    out->frameRateD = frame.frame_rate_D;
    out->frameFormat = frame.frame_format_type;
    // Rows are counted at their full stride, padding included: 7680 bytes x 1080 rows gives
    // 8294400. The copy must come before the free, which ends the life of `p_data`.
    const size_t bytes = static_cast<size_t>(frame.line_stride_in_bytes) * frame.yres;
    out->pixels.assign(frame.p_data, frame.p_data + bytes);
    NDIlib_recv_free_video_v2(instance, &frame);
    return true;
}

bool RemoteReceiver::captureAudio(Audio* out, uint32_t timeoutMs) {
    if (instance == nullptr) {
        return false;
    }
    NDIlib_audio_frame_v2_t frame;
    if (NDIlib_recv_capture_v2(instance, nullptr, &frame, nullptr, timeoutMs) !=
        NDIlib_frame_type_audio) {
        return false;
    }
    out->sampleRate = frame.sample_rate;
    out->channels = frame.no_channels;
    out->samples = frame.no_samples;
    out->planes.clear();
    // A zero stride is read as tightly packed planes: 480 samples x 4 bytes puts channel 1 at byte
    // 1920.
    const int stride = frame.channel_stride_in_bytes != 0
                           ? frame.channel_stride_in_bytes
                           : frame.no_samples * static_cast<int>(sizeof(float));
    for (int channel = 0; channel < frame.no_channels; ++channel) {
        const auto* plane = reinterpret_cast<const float*>(
            reinterpret_cast<const uint8_t*>(frame.p_data) + static_cast<size_t>(channel) * stride);
        out->planes.emplace_back(plane, plane + frame.no_samples);
    }
    NDIlib_recv_free_audio_v2(instance, &frame);
    return true;
}

std::vector<std::string> RemoteReceiver::metadata(uint32_t timeoutMs) {
    std::vector<std::string> texts;
    if (instance == nullptr) {
        return texts;
    }
    NDIlib_metadata_frame_t frame;
    while (NDIlib_recv_capture_v2(instance, nullptr, nullptr, &frame, timeoutMs) ==
           NDIlib_frame_type_metadata) {
        texts.emplace_back(frame.p_data != nullptr ? frame.p_data : "");
        NDIlib_recv_free_metadata(instance, &frame);
        // Only the first capture waits; later ones take what is already queued, so a steady stream
        // of texts cannot add a fresh timeout for each.
        timeoutMs = 0;
    }
    return texts;
}
