#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "ndi/core/NDIRecords.h"
#include "ndi/core/RepeatedCondition.h"
#include "ndi/receiving/NDIStreamReceiver.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/os/SharedMutex.h"

// Hands a source's video to the host's render thread without a copy: the begin
// event of a texture update maps the newest frame (mapFrame), the host copies
// from the runtime's own buffer, the end event frees it (unmapFrame). Runs no
// thread. Keeps the description of the current format for the host, which sizes
// its texture from it.
class NDIVideoReceiver : public NDIStreamReceiver {
public:
    NDIVideoReceiver(void* const& receiver, const NDISource& source,
                     const NDIReceiverSettings& settings);
    ~NDIVideoReceiver() override;

    void startReceiving() override;
    void stopReceiving() override;
    void setReceiver(void* const& receiver) override;
    NDIStreamType getStreamType() const override;

    // Pixels of a newly captured frame that fits a texture of width x height
    // four-byte texels, or null. Only frames of the six FourCCs described below,
    // whose rows hold at least what the host reads, are handed out. A frame handed
    // out stays valid until unmapFrame() on the same thread, and keeps its instance
    // alive until then, also past the re-creation or destruction of its receiver.
    void* mapFrame(unsigned int width, unsigned int height);
    // Gives the frame handed out back to the instance it came from.
    void unmapFrame();
    // At unload or process end, for a frame the host never gave back: the frame and
    // its instance are left as they are and the runtime is not called.
    void abandonFrame();

    // A consistent copy: the render thread may be updating the description.
    VideoDescription getVideoDescription() const;
    TextureFormat getTextureFormat() const;
    static TextureFormat textureFormatFor(NDIFourCC fourCC);
    // The last frame captured carried pixels, and the source is still connected.
    bool isReceivingVideo() const;
    bool isFirstFrameCaptured() const;

private:
    bool canCaptureVideo(const NDIlib_video_frame_v2_t& frame);
    bool hasVideoFomatChanged(const NDIlib_video_frame_v2_t& frame);
    // Whether the host may read the frame as its FourCC says: a FourCC that is mapped,
    // and rows of at least xres pixels of its bytes per pixel.
    static bool isReadable(const NDIlib_video_frame_v2_t& frame);
    void refuseLayout(const NDIlib_video_frame_v2_t& frame);

    std::atomic<bool> receivingVideo{false};
    std::atomic<bool> firstFrameCaptured{false};
    // Written by the render thread only; guarded for the host's readers.
    VideoDescription videoDescription;
    mutable std::mutex descriptionMutex;
    NDIlib_video_frame_v2_t videoFrame;
    // Render thread only: the frame handed out, and the instance it was captured from.
    bool frameOut = false;
    void* frameReceiver = nullptr;
    std::shared_ptr<NDIReceiverInstance> frameInstance;
    // Render thread only: frames that cannot be handed out, logged once per layout while
    // they come, however they alternate with frames that can; their number once they stop.
    RepeatedCondition refusedLayouts;
};
