#include "ndi/api/SenderExports.h"

#include <memory>

#include "ndi/api/CallGuard.h"
#include "ndi/library/NDILibrary.h"
#include "ndi/sending/NDISender.h"

namespace {

// The sender named by the handle, or empty (also for a null handle).
std::shared_ptr<NDISender> findSender(const NDISenderHandle* handle) {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    if (handle == nullptr || !library) {
        return {};
    }
    return library->getSender(handle->id);
}

}  // namespace

extern "C" {

int32_t CreateSender(const char* name, NDISenderHandle* handle) {
    return callGuarded([&]() -> int32_t {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (name == nullptr || handle == nullptr || !library) {
            return 1;
        }
        const std::shared_ptr<NDISender> sender = library->createSender(name);
        if (!sender) {
            return 1;
        }
        handle->id = sender->getId();
        return 0;
    });
}

int32_t CreateSenderWithSettings(const char* name, const NDISenderSettings* settings,
                                 const VideoDescription* description, NDISenderHandle* handle) {
    return callGuarded([&]() -> int32_t {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (name == nullptr || settings == nullptr || description == nullptr || handle == nullptr ||
            !library) {
            return 1;
        }
        const std::shared_ptr<NDISender> sender =
            library->createSender(name, *settings, *description);
        if (!sender) {
            return 1;
        }
        handle->id = sender->getId();
        return 0;
    });
}

int32_t GetOrCreateSender(const char* name, NDISenderHandle* handle) {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    if (name == nullptr || handle == nullptr || !library) {
        return 1;
    }
    if (const std::shared_ptr<NDISender> sender = library->getSender(name)) {
        handle->id = sender->getId();
        return 0;
    }
    if (CreateSender(name, handle) == 0) {
        return 0;
    }
    // Refused: another thread may have created the name in between.
    if (const std::shared_ptr<NDISender> sender = library->getSender(name)) {
        handle->id = sender->getId();
        return 0;
    }
    return 1;
}

bool SenderExists(const char* name) {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    if (name == nullptr || !library) {
        return false;
    }
    return library->getSender(name) != nullptr;
}

int32_t SetMetadata(const NDISenderHandle* handle, const char* xml) {
    if (xml == nullptr) {
        return 1;
    }
    const std::shared_ptr<NDISender> sender = findSender(handle);
    if (!sender) {
        return 1;
    }
    sender->setMetadata(xml);
    return 0;
}

int32_t DestroySender(NDISenderHandle* handle) {
    return callGuarded([&]() -> int32_t {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (handle == nullptr || !library || !library->destroySender(handle->id)) {
            return 1;
        }
        handle->id = -1;
        return 0;
    });
}

int32_t GetSender(const NDISenderHandle* handle, NDISender** sender) {
    if (sender == nullptr) {
        return 1;
    }
    const std::shared_ptr<NDISender> found = findSender(handle);
    if (!found) {
        return 1;
    }
    // The registry keeps the sender alive; the caller holds only its address.
    *sender = found.get();
    return 0;
}

int32_t EnableSending(const NDISenderHandle* handle, bool enable) {
    return callGuarded([&]() -> int32_t {
        const std::shared_ptr<NDISender> sender = findSender(handle);
        if (!sender) {
            return 1;
        }
        sender->enableSending(enable);
        return 0;
    });
}

int32_t SendData(const NDISenderHandle* handle) {
    return callGuarded([&]() -> int32_t {
        const std::shared_ptr<NDISender> sender = findSender(handle);
        if (!sender) {
            return 1;
        }
        return sender->sendData() ? 0 : 1;
    });
}

int32_t SendFrame(const NDISenderHandle* handle, void* data, unsigned int width,
                  unsigned int height, NDIFourCC fourCC) {
    return callGuarded([&]() -> int32_t {
        const std::shared_ptr<NDISender> sender = findSender(handle);
        if (!sender) {
            return 1;
        }
        // Null data or a zero size is reported by the sender when receivers are connected.
        return sender->sendData(data, width, height, fourCC) ? 0 : 1;
    });
}

int32_t SyncSender(const NDISenderHandle* handle) {
    const std::shared_ptr<NDISender> sender = findSender(handle);
    if (!sender) {
        return 1;
    }
    sender->sync();
    return 0;
}

}  // extern "C"
