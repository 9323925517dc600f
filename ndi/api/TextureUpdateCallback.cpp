#include "ndi/api/TextureUpdateCallback.h"

#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "logging/Log.h"
#include "ndi/library/NDILibrary.h"
#include "ndi/receiving/NDIReceiver.h"
#include "ndi/receiving/NDIVideoReceiver.h"

namespace {

// Video receivers with a frame handed out at a begin event, by receiver id. The end
// event finds the frame here, not in the registry: the host may have destroyed the
// receiver in between. Such a frame keeps its runtime instance, which goes when the end
// event gives the frame back; nobody waits for that.
class MappedFrames {
public:
    // Unload or process end: frames the host never gave back stay with the runtime, and
    // their instances are not destroyed from a static destructor.
    ~MappedFrames() {
        for (auto& entry : frames) {
            entry.second->abandonFrame();
        }
    }

    void add(int32_t id, std::shared_ptr<NDIVideoReceiver> video) {
        std::lock_guard<std::mutex> guard(lock);
        frames.emplace_back(id, std::move(video));
    }

    std::shared_ptr<NDIVideoReceiver> take(int32_t id) {
        std::lock_guard<std::mutex> guard(lock);
        for (auto it = frames.begin(); it != frames.end(); ++it) {
            if (it->first == id) {
                std::shared_ptr<NDIVideoReceiver> video = std::move(it->second);
                frames.erase(it);
                return video;
            }
        }
        return {};
    }

private:
    std::mutex lock;
    std::vector<std::pair<int32_t, std::shared_ptr<NDIVideoReceiver>>> frames;
};

MappedFrames mappedFrames;

void beginUpdate(int32_t id, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                 void*& texData) {
    // A begin whose end never came: give that frame back first.
    if (std::shared_ptr<NDIVideoReceiver> previous = mappedFrames.take(id)) {
        previous->unmapFrame();
    }
    // Only the video receiver's reference is kept across mapFrame: it re-checks the
    // instance under its lock, so the receiver may go meanwhile.
    std::shared_ptr<NDIVideoReceiver> video;
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    if (const std::shared_ptr<NDIReceiver> receiver =
            library ? library->getReceiver(id) : nullptr) {
        video = receiver->getVideoReceiver();
    }
    if (!video) {
        return;
    }
    texData = video->mapFrame(width, height, bitsPerPixel);
    if (texData != nullptr) {
        try {
            mappedFrames.add(id, video);
        } catch (...) {
            video->unmapFrame();
            texData = nullptr;
            throw;
        }
    }
}

void endUpdate(int32_t id, void* texData) {
    if (texData == nullptr) {
        return;
    }
    if (std::shared_ptr<NDIVideoReceiver> video = mappedFrames.take(id)) {
        video->unmapFrame();
    }
}

void onTextureUpdate(int eventId, void* parameters) {
    if (parameters == nullptr) {
        return;
    }
    // Nothing may escape into the host's renderer.
    try {
        switch (eventId) {
            case TextureUpdateBeginV1: {
                auto* record = static_cast<TextureUpdateParamsV1*>(parameters);
                beginUpdate(static_cast<int32_t>(record->userData), record->width, record->height,
                            record->bpp, record->texData);
                break;
            }
            case TextureUpdateBeginV2: {
                auto* record = static_cast<TextureUpdateParamsV2*>(parameters);
                beginUpdate(static_cast<int32_t>(record->userData), record->width, record->height,
                            record->bpp, record->texData);
                break;
            }
            case TextureUpdateEndV1: {
                auto* record = static_cast<TextureUpdateParamsV1*>(parameters);
                endUpdate(static_cast<int32_t>(record->userData), record->texData);
                break;
            }
            case TextureUpdateEndV2: {
                auto* record = static_cast<TextureUpdateParamsV2*>(parameters);
                endUpdate(static_cast<int32_t>(record->userData), record->texData);
                break;
            }
            default:
                break;
        }
    } catch (const std::exception& exception) {
        KORVEL_LOG(korvel::logging::Error, "korvel NDI", "%s", exception.what());
    }
}

}  // namespace

extern "C" {

TextureUpdateCallback GetTextureUpdateCallback() {
    return &onTextureUpdate;
}

}  // extern "C"
