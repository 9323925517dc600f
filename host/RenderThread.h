#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/Plugins.h"

namespace host {

// Plays the engine's render thread for one receiver: issues the begin and end
// texture-update events and copies each new frame into the host's own texture.
// The texture size comes from the main thread (which calls GetReceiverData),
// because only the callback may be used on this thread.
class RenderThread {
public:
    using Clock = std::chrono::steady_clock;
    // Called on the render thread with each new texture, before the end event.
    using FrameHandler = std::function<void(const uint8_t* texels, uint32_t width, uint32_t height,
                                            Clock::time_point arrival)>;

    RenderThread(const Plugins& plugins, int32_t receiverId, FrameHandler handler);
    ~RenderThread();
    RenderThread(const RenderThread&) = delete;
    RenderThread& operator=(const RenderThread&) = delete;

    // Texture size in texels; 0 x 0 until the receiver reports a format.
    void setTextureSize(uint32_t width, uint32_t height);
    void stop();

    uint64_t framesReceived() const { return frames.load(); }
    uint64_t eventsIssued() const { return events.load(); }

    // A copy of the newest texture (BGRA texels), with its size.
    std::vector<uint8_t> latestTexture(uint32_t& width, uint32_t& height) const;

private:
    void run();

    Plugins::TextureCallback callback;
    int32_t receiverId;
    FrameHandler handler;
    std::atomic<uint64_t> textureSize{0};
    std::atomic<bool> running{true};
    std::atomic<uint64_t> frames{0};
    std::atomic<uint64_t> events{0};
    mutable std::mutex textureLock;
    std::vector<uint8_t> texture;
    uint32_t textureWidth = 0;
    uint32_t textureHeight = 0;
    std::thread thread;
};

}  // namespace host
