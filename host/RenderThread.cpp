#include "host/RenderThread.h"

#include <cstring>

namespace host {

RenderThread::RenderThread(const Plugins& plugins, int32_t receiverId, FrameHandler handler)
    : callback(plugins.textureCallback()), receiverId(receiverId), handler(std::move(handler)) {
    thread = std::thread([this] { run(); });
}

RenderThread::~RenderThread() {
    stop();
}

void RenderThread::setTextureSize(uint32_t width, uint32_t height) {
    const uint64_t size = (uint64_t(width) << 32) | height;
    if (textureSize.load() == size) {
        return;
    }
    // Made here, as an engine makes a texture on the script's thread: made by the render
    // thread at its first frame, a 3840x2160 texture's pages held it up for 70 ms, and the
    // frames that arrived meanwhile were lost.
    std::vector<uint8_t> storage(size_t(width) * height * 4);
    {
        std::lock_guard<std::mutex> lock(textureLock);
        texture.swap(storage);
    }
    textureSize.store(size);
}

void RenderThread::stop() {
    running.store(false);
    if (thread.joinable()) {
        thread.join();
    }
}

std::vector<uint8_t> RenderThread::latestTexture(uint32_t& width, uint32_t& height) const {
    std::lock_guard<std::mutex> lock(textureLock);
    width = textureWidth;
    height = textureHeight;
    return texture;
}

void RenderThread::run() {
    while (running.load()) {
        uint64_t size = textureSize.load();
        auto width = uint32_t(size >> 32);
        auto height = uint32_t(size & 0xffffffffu);
        TextureUpdateParamsV2 params{};
        params.userData = uint32_t(receiverId);
        params.width = width;
        params.height = height;
        params.bpp = 32;
        callback(EventUpdateTextureBeginV2, &params);
        events.fetch_add(1);
        if (params.texData) {
            auto arrival = Clock::now();
            {
                std::lock_guard<std::mutex> lock(textureLock);
                texture.resize(size_t(width) * height * 4);
                std::memcpy(texture.data(), params.texData, texture.size());
                textureWidth = width;
                textureHeight = height;
            }
            frames.fetch_add(1);
            if (handler) {
                handler(static_cast<const uint8_t*>(params.texData), width, height, arrival);
            }
        }
        callback(EventUpdateTextureEndV2, &params);
        // About a 1 kHz render loop: far faster than any source, so a frame waits
        // at most a millisecond for its texture update.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

}  // namespace host
