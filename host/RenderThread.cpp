#include "host/RenderThread.h"

#include <cstring>

namespace host {

RenderThread::RenderThread(const Plugins& plugins, int32_t receiverId, FrameHandler handler)
    : m_callback(plugins.textureCallback()),
      m_receiverId(receiverId),
      m_handler(std::move(handler)) {
    m_thread = std::thread([this] { run(); });
}

RenderThread::~RenderThread() {
    stop();
}

void RenderThread::setTextureSize(uint32_t width, uint32_t height) {
    const uint64_t size = (uint64_t(width) << 32) | height;
    if (m_size.load() == size) {
        return;
    }
    // Made here, as an engine makes a texture on the script's thread: made by the render
    // thread at its first frame, a 3840x2160 texture's pages held it up for 70 ms, and the
    // frames that arrived meanwhile were lost.
    std::vector<uint8_t> storage(size_t(width) * height * 4);
    {
        std::lock_guard<std::mutex> lock(m_textureLock);
        m_texture.swap(storage);
    }
    m_size.store(size);
}

void RenderThread::stop() {
    m_running.store(false);
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

std::vector<uint8_t> RenderThread::latestTexture(uint32_t& width, uint32_t& height) const {
    std::lock_guard<std::mutex> lock(m_textureLock);
    width = m_width;
    height = m_height;
    return m_texture;
}

void RenderThread::run() {
    while (m_running.load()) {
        uint64_t size = m_size.load();
        auto width = uint32_t(size >> 32);
        auto height = uint32_t(size & 0xffffffffu);
        TextureUpdateParamsV2 params{};
        params.userData = uint32_t(m_receiverId);
        params.width = width;
        params.height = height;
        params.bpp = 32;
        m_callback(EventUpdateTextureBeginV2, &params);
        m_events.fetch_add(1);
        if (params.texData) {
            auto arrival = Clock::now();
            {
                std::lock_guard<std::mutex> lock(m_textureLock);
                m_texture.resize(size_t(width) * height * 4);
                std::memcpy(m_texture.data(), params.texData, m_texture.size());
                m_width = width;
                m_height = height;
            }
            m_frames.fetch_add(1);
            if (m_handler) {
                m_handler(static_cast<const uint8_t*>(params.texData), width, height, arrival);
            }
        }
        m_callback(EventUpdateTextureEndV2, &params);
        // About a 1 kHz render loop: far faster than any source, so a frame waits
        // at most a millisecond for its texture update.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

}  // namespace host
