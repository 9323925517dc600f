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

    uint64_t framesReceived() const { return m_frames.load(); }
    uint64_t eventsIssued() const { return m_events.load(); }

    // A copy of the newest texture (BGRA texels), with its size.
    std::vector<uint8_t> latestTexture(uint32_t& width, uint32_t& height) const;

private:
    void run();

    Plugins::TextureCallback m_callback;
    int32_t m_receiverId;
    FrameHandler m_handler;
    std::atomic<uint64_t> m_size{0};
    std::atomic<bool> m_running{true};
    std::atomic<uint64_t> m_frames{0};
    std::atomic<uint64_t> m_events{0};
    mutable std::mutex m_textureLock;
    std::vector<uint8_t> m_texture;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    std::thread m_thread;
};

}  // namespace host
