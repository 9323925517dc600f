#include "ndi/receiving/NDIVideoReceiver.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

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
    std::lock_guard<std::mutex> frames(frameMutex);
    pending.free();
}

void NDIVideoReceiver::HeldFrame::free() {
    if (!held) {
        return;
    }
    held = false;
    revealsFormat = false;
    if (copied) {
        copied = false;
    } else {
        NDIRuntime::api().NDIlib_recv_free_video_v2(receiver, &frame);
    }
    // The last share of an instance its receiver has let go destroys it here.
    instance.reset();
}

void NDIVideoReceiver::HeldFrame::keepAsCopy() {
    if (!held || copied || frame.p_data == nullptr) {
        return;
    }
    const size_t size =
        static_cast<size_t>(frame.line_stride_in_bytes) * static_cast<size_t>(frame.yres);
    if (copy.size() < size) {
        // Put in place at once: faulted in page by page by the copy, a 3840x2160 frame's
        // first copy took 40 ms, and its sender waited for it.
        copy = korvel::os::FrameBuffer(size);
    }
    std::memcpy(copy.data(), frame.p_data, size);
    NDIRuntime::api().NDIlib_recv_free_video_v2(receiver, &frame);
    frame.p_data = copy.data();
    copied = true;
}

void NDIVideoReceiver::startReceiving() {}

void NDIVideoReceiver::stopReceiving() {
    {
        // A frame from before the stop is not shown after it.
        std::lock_guard<std::mutex> frames(frameMutex);
        pending.free();
    }
    receivingVideo = false;
    firstFrameCaptured = false;
}

void NDIVideoReceiver::setReceiver(void* const& receiver) {
    {
        // Called with the instance lock held exclusively: no capture is in progress. The
        // frame kept from the instance before goes with it.
        std::lock_guard<std::mutex> frames(frameMutex);
        pending.free();
    }
    this->receiver = receiver;
    receivingVideo = false;
    firstFrameCaptured = false;
}

NDIStreamType NDIVideoReceiver::getStreamType() const {
    return NDIStreamType::Video;
}

bool NDIVideoReceiver::captureNewest() {
    if (receiver == nullptr) {
        return false;
    }
    NDIlib_video_frame_v2_t frame;
    if (NDIRuntime::api().captureVideoOrMetadata(receiver, &frame, nullptr, 0) !=
        NDIlib_frame_type_video) {
        return false;
    }
    receivingVideo = frame.p_data != nullptr;
    // The newest frame decides, whether it can be shown or not.
    pending.free();
    pending.frame = frame;
    pending.receiver = receiver;
    pending.instance = instance;
    pending.held = true;
    if (canCaptureVideo(frame)) {
        return true;
    }
    if (frame.p_data != nullptr && isReadable(frame)) {
        // A new format: kept, for a texture made after the host has been told.
        pending.revealsFormat = true;
        pending.keepAsCopy();
    } else {
        pending.free();
    }
    return true;
}

void NDIVideoReceiver::refreshDescription() {
    std::shared_lock<korvel::os::SharedMutex> hold = shareInstance();
    std::lock_guard<std::mutex> frames(frameMutex);
    captureNewest();
    // The caller reads the description now: its host is told.
    pending.revealsFormat = false;
}

void* NDIVideoReceiver::mapFrame(unsigned int width, unsigned int height,
                                 unsigned int bitsPerPixel) {
    // A begin without its end must not leave a frame behind.
    unmapFrame();

    // Held for the capture only: a frame handed out keeps its instance by a share of
    // its owner, so that nothing waits for the host's end event.
    std::shared_lock<korvel::os::SharedMutex> hold = shareInstance();
    std::lock_guard<std::mutex> frames(frameMutex);
    captureNewest();
    if (!pending.held) {
        return nullptr;
    }
    firstFrameCaptured = false;
    if (pending.revealsFormat) {
        // The host's texture was made for the format before; the next begin may take it.
        pending.revealsFormat = false;
        return nullptr;
    }
    // Four-byte texels only; two-byte formats pack two pixels into each.
    if (bitsPerPixel != 32 && bitsPerPixel != 4) {
        pending.keepAsCopy();
        return nullptr;
    }
    const uint32_t bytesPerPixel = getBytesPerPixel(fourCCOf(pending.frame));
    const uint64_t expectedWidth = bytesPerPixel == 2 ? 2ull * width : width;
    if (static_cast<uint64_t>(pending.frame.xres) != expectedWidth ||
        static_cast<unsigned int>(pending.frame.yres) != height) {
        // It waits for a texture that fits.
        pending.keepAsCopy();
        return nullptr;
    }
    void* pixels = packedPixels(pending.frame, bytesPerPixel);
    // Swapped, not moved: each keeps the memory of its copies.
    std::swap(mapped, pending);
    firstFrameCaptured = true;
    return pixels;
}

void* NDIVideoReceiver::packedPixels(const NDIlib_video_frame_v2_t& frame, uint32_t bytesPerPixel) {
    const size_t row = static_cast<size_t>(frame.xres) * bytesPerPixel;
    const auto stride = static_cast<size_t>(frame.line_stride_in_bytes);
    if (stride == row) {
        return frame.p_data;
    }
    // The host reads rows back to back (UYVA: its UYVY plane only). The storage is kept
    // from frame to frame.
    const size_t rows = static_cast<size_t>(frame.yres);
    if (packedRows.size() < row * rows) {
        packedRows.resize(row * rows);
    }
    for (size_t y = 0; y < rows; ++y) {
        std::memcpy(packedRows.data() + y * row, frame.p_data + y * stride, row);
    }
    return packedRows.data();
}

void NDIVideoReceiver::unmapFrame() {
    mapped.free();
}

void NDIVideoReceiver::abandonFrame() {
    if (!mapped.held) {
        return;
    }
    mapped.held = false;
    if (mapped.instance) {
        mapped.instance->abandon();
    }
    mapped.instance.reset();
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
    // The host resizes its texture from the new description; the frame waits for it.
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
