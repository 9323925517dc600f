#include "ndi/receiving/NDIVideoReceiver.h"

#include "logging/Log.h"
#include "ndi/core/NDIRuntime.h"

namespace {

const char* const Tag = "korvel NDI";

NDIFourCC fourCCOf(const NDIlib_video_frame_v2_t& frame) {
    return static_cast<NDIFourCC>(static_cast<int32_t>(frame.FourCC));
}

// A newer runtime may deliver pixel layouts this receiver does not know; their size cannot be
// told, so such frames are no frames.
bool isKnownFourCC(NDIFourCC fourCC) {
    switch (fourCC) {
        case NDIFourCC::UYVY:
        case NDIFourCC::UYVA:
        case NDIFourCC::BGRA:
        case NDIFourCC::BGRX:
        case NDIFourCC::RGBA:
        case NDIFourCC::RGBX:
            return true;
    }
    return false;
}

}  // namespace

NDIVideoReceiver::NDIVideoReceiver(void* const& receiver, const NDISource& source,
                                   const NDIReceiverSettings& settings)
    : NDIStreamReceiver(receiver, source, settings) {}

NDIVideoReceiver::~NDIVideoReceiver() {
    // The owner releases its stream receivers only after the end event gave the frame
    // back; this covers a video receiver used on its own.
    unmapFrame();
}

void NDIVideoReceiver::startReceiving() {}

void NDIVideoReceiver::stopReceiving() {
    receivingVideo = false;
    firstFrameCaptured = false;
}

void NDIVideoReceiver::setReceiver(void* const& receiver) {
    this->receiver = receiver;
    receivingVideo = false;
    firstFrameCaptured = false;
}

NDIStreamType NDIVideoReceiver::getStreamType() const {
    return NDIStreamType::Video;
}

void* NDIVideoReceiver::mapFrame(unsigned int width, unsigned int height) {
    // A begin without its end must not leave a frame (and the instance hold) behind.
    unmapFrame();

    std::shared_lock<std::shared_mutex> hold = shareInstance();
    if (receiver == nullptr) {
        return nullptr;
    }
    if (NDIRuntime::api().NDIlib_recv_capture_v3(receiver, &videoFrame, nullptr, nullptr, 0) !=
        NDIlib_frame_type_video) {
        return nullptr;
    }
    if (!isKnownFourCC(fourCCOf(videoFrame))) {
        NDIRuntime::api().NDIlib_recv_free_video_v2(receiver, &videoFrame);
        return nullptr;
    }
    firstFrameCaptured = false;
    receivingVideo = videoFrame.p_data != nullptr;

    if (!canCaptureVideo(videoFrame)) {
        NDIRuntime::api().NDIlib_recv_free_video_v2(receiver, &videoFrame);
        return nullptr;
    }
    // Two-byte formats pack two pixels into each four-byte texel.
    const unsigned int expectedWidth = videoDescription.bytesPerPixel == 2 ? 2 * width : width;
    if (videoFrame.xres < 0 || videoFrame.yres < 0 ||
        static_cast<unsigned int>(videoFrame.xres) != expectedWidth ||
        static_cast<unsigned int>(videoFrame.yres) != height) {
        NDIRuntime::api().NDIlib_recv_free_video_v2(receiver, &videoFrame);
        return nullptr;
    }
    firstFrameCaptured = true;
    frameHold = std::move(hold);
    return videoFrame.p_data;
}

void NDIVideoReceiver::unmapFrame() {
    if (!frameHold.owns_lock()) {
        return;
    }
    NDIRuntime::api().NDIlib_recv_free_video_v2(receiver, &videoFrame);
    frameHold.unlock();
}

VideoDescription NDIVideoReceiver::getVideoDescription() const {
    std::lock_guard<std::mutex> lock(descriptionMutex);
    return videoDescription;
}

TextureFormat NDIVideoReceiver::getTextureFormat() const {
    return textureFormatFor(getVideoDescription().fourCC);
}

TextureFormat NDIVideoReceiver::textureFormatFor(NDIFourCC fourCC) {
    return fourCC == NDIFourCC::BGRA || fourCC == NDIFourCC::BGRX ? TextureFormat::BGRA32
                                                                  : TextureFormat::RGBA32;
}

bool NDIVideoReceiver::isReceivingVideo() const {
    return receivingVideo;
}

bool NDIVideoReceiver::isFirstFrameCaptured() const {
    return firstFrameCaptured;
}

bool NDIVideoReceiver::canCaptureVideo(const NDIlib_video_frame_v2_t& frame) {
    if (frame.p_data == nullptr) {
        return false;
    }
    if (!hasVideoFomatChanged(frame)) {
        return true;
    }
    // The host resizes its texture from the new description; the next frame maps.
    KORVEL_LOG(korvel::logging::Debug, Tag, "Video format changed for receiver '%s' (%dx%d, %s)",
               source.name.c_str(), frame.xres, frame.yres, toString(fourCCOf(frame)));
    return false;
}

bool NDIVideoReceiver::hasVideoFomatChanged(const NDIlib_video_frame_v2_t& frame) {
    bool changed = false;
    const auto width = static_cast<uint32_t>(frame.xres);
    const auto height = static_cast<uint32_t>(frame.yres);
    const NDIFourCC fourCC = fourCCOf(frame);

    std::lock_guard<std::mutex> lock(descriptionMutex);
    if (videoDescription.width != width || videoDescription.height != height) {
        videoDescription.width = width;
        videoDescription.height = height;
        changed = true;
    }
    if (videoDescription.fourCC != fourCC) {
        videoDescription.fourCC = fourCC;
        changed = true;
        switch (fourCC) {
            case NDIFourCC::BGRA:
            case NDIFourCC::BGRX:
            case NDIFourCC::RGBA:
            case NDIFourCC::RGBX:
                videoDescription.bytesPerPixel = 4;
                break;
            case NDIFourCC::UYVY:
                videoDescription.bytesPerPixel = 2;
                break;
            case NDIFourCC::UYVA:
                // Only the first plane, the UYVY part, is mapped.
                KORVEL_LOG(korvel::logging::Error, Tag, "UYVA not implemented yet");
                videoDescription.bytesPerPixel = 2;
                break;
            default:
                break;
        }
    }
    videoDescription.frameRate =
        static_cast<float>(frame.frame_rate_N) / static_cast<float>(frame.frame_rate_D);
    return changed;
}
