#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "ndi/core/NDIRecords.h"
#include "ndi/core/RepeatedCondition.h"
#include "ndi/receiving/NDIStreamReceiver.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/os/FrameBuffer.h"
#include "platform/os/SharedMutex.h"

// Hands a source's video to the host's render thread: the begin event of a texture
// update maps the newest frame (mapFrame), the host copies it, the end event gives it back
// (unmapFrame). Runs no thread. Keeps the description of the current format for the host,
// which sizes its texture from it.
//
// The newest frame that has not been handed out is kept (the pending frame) until a begin
// event whose texture fits takes it or a newer frame replaces it, so a source that sends
// one frame and then stands still still fills a texture made after that frame came. A
// frame that waits so is kept as a copy and given back to the runtime at once: a sender
// that lent the frame its own memory waits for it to be given back before it sends the
// next, and would wait for as long as the host takes to make its texture. The
// host's readers (GetReceiverData, on the host's thread) capture too, so the host learns a
// new size without a begin event having to use up a frame: captures from both threads go
// through one lock, which is held for captures with a zero timeout and frees only.
class NDIVideoReceiver : public NDIStreamReceiver {
public:
    NDIVideoReceiver(void* const& receiver, const NDISource& source,
                     const NDIReceiverSettings& settings);
    ~NDIVideoReceiver() override;

    void startReceiving() override;
    void stopReceiving() override;
    void setReceiver(void* const& receiver) override;
    NDIStreamType getStreamType() const override;

    // Pixels of the newest frame if it fits a texture of width x height texels of
    // `bitsPerPixel` (four-byte texels: 32, or 4 when the host counts bytes), or null. Only
    // frames of the six FourCCs of the records, whose rows hold at least what the host
    // reads, are handed out; rows padded past that are copied back to back first. A frame
    // whose format this call revealed is kept for the next call: the host's texture was
    // made for the format before. A frame handed out stays valid until unmapFrame() on the
    // same thread, and keeps its instance alive until then, also past the re-creation or
    // destruction of its receiver.
    void* mapFrame(unsigned int width, unsigned int height, unsigned int bitsPerPixel);
    // Gives the frame handed out back to the instance it came from.
    void unmapFrame();
    // At unload or process end, for a frame the host never gave back: the frame and
    // its instance are left as they are and the runtime is not called.
    void abandonFrame();
    // Takes the newest frame that has arrived as the pending one, so that the description
    // tells its format; for the host's thread, which learns the size without a begin event.
    void refreshDescription();

    // A consistent copy: the render thread may be updating the description.
    VideoDescription getVideoDescription() const;
    TextureFormat getTextureFormat() const;
    static TextureFormat textureFormatFor(NDIFourCC fourCC);
    // The last frame captured carried pixels, and the source is still connected.
    bool isReceivingVideo() const;
    // The last begin event that had a frame to consider handed it out.
    bool isFirstFrameCaptured() const;

private:
    // A captured frame, with the handle and the owner of the instance it came from.
    struct HeldFrame {
        NDIlib_video_frame_v2_t frame;
        void* receiver = nullptr;
        std::shared_ptr<NDIReceiverInstance> instance;
        bool held = false;
        // Its format was new when it came, and no reader has been told yet.
        bool revealsFormat = false;
        // Its pixels are in `copy`; the runtime has the frame back.
        bool copied = false;
        // Kept from frame to frame: grows to the largest frame that had to wait, and stays.
        korvel::os::FrameBuffer copy{0};

        // Back to the runtime, on the instance it came from.
        void free();
        // Copies the pixels (rows as they lie) and gives the runtime's frame back.
        void keepAsCopy();
    };

    // One capture without waiting; a new frame replaces the pending one. The caller holds
    // the instance lock shared and frameMutex. True when a frame was captured.
    bool captureNewest();
    bool canCaptureVideo(const NDIlib_video_frame_v2_t& frame);
    bool hasVideoFomatChanged(const NDIlib_video_frame_v2_t& frame);
    // Whether the host may read the frame as its FourCC says: a FourCC that is mapped,
    // and rows of at least xres pixels of its bytes per pixel.
    static bool isReadable(const NDIlib_video_frame_v2_t& frame);
    void refuseLayout(const NDIlib_video_frame_v2_t& frame);
    // The pixels the host reads: the frame's own, or its rows copied back to back.
    void* packedPixels(const NDIlib_video_frame_v2_t& frame, uint32_t bytesPerPixel);

    std::atomic<bool> receivingVideo{false};
    std::atomic<bool> firstFrameCaptured{false};
    // Guarded for the host's readers.
    VideoDescription videoDescription;
    mutable std::mutex descriptionMutex;
    // The pending frame and every capture, from the render thread and the host's thread.
    std::mutex frameMutex;
    HeldFrame pending;
    // Frames that cannot be handed out, logged once per layout while they come, however
    // they alternate with frames that can; their number once they stop. Under frameMutex.
    RepeatedCondition refusedLayouts;
    // Render thread only: the frame handed out, and the rows of a padded one.
    HeldFrame mapped;
    std::vector<uint8_t> packedRows;
};
