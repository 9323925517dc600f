#include "ndi/receiving/NDIVideoReceiver.h"

#include <cstdio>
#include <string>

#include "logging/Log.h"
#include "ndi/core/NDIRuntime.h"

namespace {

const char* const Tag = "korvel NDI";

NDIFourCC fourCCOf(const NDIlib_video_frame_v2_t& frame) {
    return static_cast<NDIFourCC>(static_cast<int32_t>(frame.FourCC));
}

// The four letters of a FourCC, or its number when they are not all printable.
std::string fourCCText(int32_t code) {
    const auto value = static_cast<uint32_t>(code);
    std::string text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char letter = static_cast<char>((value >> shift) & 0xFF);
        if (letter < 0x20 || letter > 0x7E) {
            char number[16];
            std::snprintf(number, sizeof(number), "0x%08X", value);
            return number;
        }
        text.push_back(letter);
    }
    return text;
}

// One number for a layout (FourCC, size, stride), to tell layouts apart in the log.
uint64_t layoutKind(const NDIlib_video_frame_v2_t& frame) {
    uint64_t kind = 1469598103934665603ull;
    for (const int32_t field :
         {static_cast<int32_t>(frame.FourCC), frame.xres, frame.yres, frame.line_stride_in_bytes}) {
        kind = (kind ^ static_cast<uint32_t>(field)) * 1099511628211ull;
    }
    return kind;
}

}  // namespace

NDIVideoReceiver::NDIVideoReceiver(void* const& receiver, const NDISource& source,
                                   const NDIReceiverSettings& settings)
    : NDIStreamReceiver(receiver, source, settings) {}

NDIVideoReceiver::~NDIVideoReceiver() {
    // The texture callback holds a video receiver whose frame is out until the end event;
    // this covers a video receiver used on its own.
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
    // A begin without its end must not leave a frame behind.
    unmapFrame();

    // Held for the capture only: a frame handed out keeps its instance by a share of
    // its owner, so that nothing waits for the host's end event.
    std::shared_lock<korvel::os::SharedMutex> hold = shareInstance();
    if (receiver == nullptr) {
        return nullptr;
    }
    if (NDIRuntime::api().captureVideoOrMetadata(receiver, &videoFrame, nullptr, 0) !=
        NDIlib_frame_type_video) {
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
    if (static_cast<unsigned int>(videoFrame.xres) != expectedWidth ||
        static_cast<unsigned int>(videoFrame.yres) != height) {
        NDIRuntime::api().NDIlib_recv_free_video_v2(receiver, &videoFrame);
        return nullptr;
    }
    firstFrameCaptured = true;
    frameOut = true;
    frameReceiver = receiver;
    frameInstance = instance;
    return videoFrame.p_data;
}

void NDIVideoReceiver::unmapFrame() {
    if (!frameOut) {
        return;
    }
    frameOut = false;
    NDIRuntime::api().NDIlib_recv_free_video_v2(frameReceiver, &videoFrame);
    // The last share of an instance its receiver has let go destroys it here.
    frameInstance.reset();
}

void NDIVideoReceiver::abandonFrame() {
    if (!frameOut) {
        return;
    }
    frameOut = false;
    if (frameInstance) {
        frameInstance->abandon();
    }
    frameInstance.reset();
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
    if (!receivingVideo) {
        return false;
    }
    // A source that went away sends nothing more, whatever the last frame carried.
    std::shared_lock<korvel::os::SharedMutex> hold = shareInstance();
    return receiver != nullptr && NDIRuntime::api().NDIlib_recv_get_no_connections(receiver) > 0;
}

bool NDIVideoReceiver::isFirstFrameCaptured() const {
    return firstFrameCaptured;
}

bool NDIVideoReceiver::canCaptureVideo(const NDIlib_video_frame_v2_t& frame) {
    if (frame.p_data == nullptr) {
        return false;
    }
    if (!isReadable(frame)) {
        refuseLayout(frame);
        return false;
    }
    if (const uint64_t dropped = refusedLayouts.passed()) {
        KORVEL_LOG(korvel::logging::Info, Tag,
                   "Video of receiver '%s': %llu frames that could not be handed out were dropped",
                   source.name.c_str(), static_cast<unsigned long long>(dropped));
    }
    if (!hasVideoFomatChanged(frame)) {
        return true;
    }
    // The host resizes its texture from the new description; the next frame maps.
    KORVEL_LOG(korvel::logging::Debug, Tag, "Video format changed for receiver '%s' (%dx%d, %s)",
               source.name.c_str(), frame.xres, frame.yres, toString(fourCCOf(frame)));
    return false;
}

bool NDIVideoReceiver::isReadable(const NDIlib_video_frame_v2_t& frame) {
    const NDIFourCC fourCC = fourCCOf(frame);
    if (!isKnownFourCC(fourCC)) {
        return false;
    }
    // The host reads rows of xres pixels back to back (UYVA: its UYVY plane only), so a
    // buffer of stride * yres bytes covers the read when each row does.
    const int64_t bytesPerPixel = getBytesPerPixel(fourCC);
    return frame.xres >= 0 && frame.yres >= 0 &&
           static_cast<int64_t>(frame.line_stride_in_bytes) >= frame.xres * bytesPerPixel;
}

void NDIVideoReceiver::refuseLayout(const NDIlib_video_frame_v2_t& frame) {
    const int32_t fourCC = static_cast<int32_t>(frame.FourCC);
    {
        // Nothing of this format will fill a texture: the host is told there is none.
        std::lock_guard<std::mutex> lock(descriptionMutex);
        videoDescription = VideoDescription();
    }
    receivingVideo = false;
    if (!refusedLayouts.occurred(layoutKind(frame))) {
        return;
    }
    KORVEL_LOG(korvel::logging::Warning, Tag,
               "Video of receiver '%s' cannot be handed out (%dx%d, FourCC %s, line stride %d "
               "bytes): its frames are dropped",
               source.name.c_str(), frame.xres, frame.yres, fourCCText(fourCC).c_str(),
               frame.line_stride_in_bytes);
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
        if (fourCC == NDIFourCC::UYVA) {
            // Only the first plane, the UYVY part, is mapped.
            KORVEL_LOG(korvel::logging::Error, Tag, "UYVA not implemented yet");
        }
        if (isKnownFourCC(fourCC)) {
            videoDescription.bytesPerPixel = getBytesPerPixel(fourCC);
        }
    }
    videoDescription.frameRate =
        static_cast<float>(frame.frame_rate_N) / static_cast<float>(frame.frame_rate_D);
    return changed;
}
