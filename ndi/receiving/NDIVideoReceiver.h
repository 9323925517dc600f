#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "ndi/core/NDIRecords.h"
#include "ndi/receiving/NDIStreamReceiver.h"
#include "platform/ndi_runtime/NdiRuntime.h"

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
    // four-byte texels, or null. A frame handed out stays valid, and its
    // instance alive, until unmapFrame() on the same thread.
    void* mapFrame(unsigned int width, unsigned int height);
    void unmapFrame();

    // A consistent copy: the render thread may be updating the description.
    VideoDescription getVideoDescription() const;
    TextureFormat getTextureFormat() const;
    static TextureFormat textureFormatFor(NDIFourCC fourCC);
    bool isReceivingVideo() const;
    bool isFirstFrameCaptured() const;

private:
    bool canCaptureVideo(const NDIlib_video_frame_v2_t& frame);
    bool hasVideoFomatChanged(const NDIlib_video_frame_v2_t& frame);
    void freeFrame();

    std::atomic<bool> receivingVideo{false};
    std::atomic<bool> firstFrameCaptured{false};
    // Written by the render thread only; guarded for the host's readers.
    VideoDescription videoDescription;
    mutable std::mutex descriptionMutex;
    NDIlib_video_frame_v2_t videoFrame;
    // Shared hold on the instance while a mapped frame is out.
    std::shared_lock<std::shared_mutex> frameHold;
};
