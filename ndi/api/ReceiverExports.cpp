#include "ndi/api/ReceiverExports.h"

#include <memory>

#include "logging/Log.h"
#include "ndi/api/CallGuard.h"
#include "ndi/library/NDILibrary.h"
#include "ndi/receiving/NDIAudioReceiver.h"
#include "ndi/receiving/NDIReceiver.h"
#include "ndi/receiving/NDIVideoReceiver.h"

namespace {

constexpr const char* Tag = "korvel NDI";

// The receiver named by the host's record, or empty (also for a null record). The
// reference keeps it alive for the call even if another thread destroys it.
std::shared_ptr<NDIReceiver> findReceiver(const NDIReceiverData* data) {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    if (data == nullptr || !library) {
        return {};
    }
    return library->getReceiver(data->id);
}

// Runs `body` on the receiver named by `data`; 1 when there is none.
template <typename Body>
int32_t withReceiver(const NDIReceiverData* data, Body&& body) {
    const std::shared_ptr<NDIReceiver> receiver = findReceiver(data);
    if (!receiver) {
        return 1;
    }
    return body(*receiver);
}

}  // namespace

extern "C" {

int32_t GetOrCreateReceiver(const NDISourceInfo* source, const NDIReceiverSettings* settings,
                            NDIReceiverData* data) {
    return callGuarded([&]() -> int32_t {
        if (source == nullptr || settings == nullptr || data == nullptr) {
            return 1;
        }
        const NDISource ndiSource(source->name != nullptr ? source->name : "",
                                  source->urlAddress != nullptr ? source->urlAddress : "");
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library) {
            return 1;
        }
        std::shared_ptr<NDIReceiver> receiver = library->getReceiver(ndiSource);
        if (!receiver) {
            receiver = library->createReceiver(ndiSource, *settings);
            if (receiver) {
                data->id = receiver->getId();
                return 0;
            }
            // Failed, or another thread registered the source meanwhile.
            receiver = library->getReceiver(ndiSource);
            if (!receiver) {
                return 1;
            }
        }
        // Only these two decide whether the existing instance fits; a receiver whose last
        // re-creation failed has none and tries again.
        if (receiver->getColorFormat() != settings->colorFormat ||
            receiver->getBandwidth() != settings->bandwidth || !receiver->hasInstance()) {
            if (!receiver->changeSettings(*settings)) {
                KORVEL_LOG(korvel::logging::Error, Tag,
                           "Failed to re-create NDI receiver for source '%s'",
                           ndiSource.name.c_str());
                return 1;
            }
        }
        data->id = receiver->getId();
        return 0;
    });
}

int32_t GetReceiver(const NDIReceiverData* data, NDIReceiver** receiver) {
    if (receiver == nullptr) {
        return 1;
    }
    const std::shared_ptr<NDIReceiver> found = findReceiver(data);
    if (!found) {
        return 1;
    }
    *receiver = found.get();
    return 0;
}

int32_t StartReceiving(const NDIReceiverData* data) {
    return callGuarded([&] {
        return withReceiver(data, [](NDIReceiver& receiver) {
            receiver.startReceiving();
            return 0;
        });
    });
}

int32_t StopReceiving(const NDIReceiverData* data) {
    return callGuarded([&] {
        return withReceiver(data, [](NDIReceiver& receiver) {
            receiver.stopReceiving();
            return 0;
        });
    });
}

int32_t DestroyReceiver(const NDIReceiverData* data) {
    return callGuarded([&]() -> int32_t {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (data == nullptr || !library) {
            return 1;
        }
        return library->destroyReceiver(data->id) ? 0 : 1;
    });
}

int32_t DestroyReceivers() {
    return callGuarded([]() -> int32_t {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library) {
            return 1;
        }
        library->destroyReceivers();
        return 0;
    });
}

int32_t SetTally(const NDIReceiverData* data, bool onProgram, bool onPreview) {
    return withReceiver(data, [&](NDIReceiver& receiver) {
        receiver.setTallyState(onProgram, onPreview);
        return 0;
    });
}

int32_t SetColorFormat(const NDIReceiverData* data, NDIColorFormat colorFormat) {
    return callGuarded([&] {
        return withReceiver(data, [&](NDIReceiver& receiver) {
            return receiver.setColorFormat(colorFormat) ? 0 : 1;
        });
    });
}

int32_t SetBandwidth(const NDIReceiverData* data, NDIBandwidth bandwidth) {
    return callGuarded([&] {
        return withReceiver(
            data, [&](NDIReceiver& receiver) { return receiver.setBandwidth(bandwidth) ? 0 : 1; });
    });
}

int32_t ChangeSettings(const NDIReceiverData* data, const NDIReceiverSettings* settings) {
    return callGuarded([&]() -> int32_t {
        if (settings == nullptr) {
            return 1;
        }
        return withReceiver(data, [&](NDIReceiver& receiver) {
            return receiver.changeSettings(*settings) ? 0 : 1;
        });
    });
}

int32_t SetReceiverVolume(const NDIReceiverData* data, float volume) {
    return callGuarded([&] {
        return withReceiver(data, [&](NDIReceiver& receiver) -> int32_t {
            const std::shared_ptr<NDIAudioReceiver> audio = receiver.getAudioReceiver();
            if (!audio) {
                return 1;
            }
            // Not finite or below zero: refused, the volume stays.
            return audio->setVolume(volume) ? 0 : 1;
        });
    });
}

int32_t ReceiveMetadata(const NDIReceiverData* data, bool* remoteControlEnabled) {
    return callGuarded([&]() -> int32_t {
        if (remoteControlEnabled == nullptr) {
            return 1;
        }
        return withReceiver(data, [&](NDIReceiver& receiver) {
            receiver.receiveMetadata();
            *remoteControlEnabled = receiver.isRemoteControlEnabled();
            return 0;
        });
    });
}

int32_t GetReceiverData(NDIReceiverData* data) {
    return callGuarded([&] {
        return withReceiver(data, [&](NDIReceiver& receiver) -> int32_t {
            const std::shared_ptr<NDIVideoReceiver> video = receiver.getVideoReceiver();
            if (!video) {
                return 1;
            }
            // One snapshot, so size and format belong to the same frame.
            const VideoDescription description = video->getVideoDescription();
            data->receivingVideo = video->isReceivingVideo();
            data->firstFrameCaptured = video->isFirstFrameCaptured();
            data->remoteControlEnabled = receiver.isRemoteControlEnabled();
            data->width = description.width;
            data->height = description.height;
            data->textureFormat = NDIVideoReceiver::textureFormatFor(description.fourCC);
            return 0;
        });
    });
}

}  // extern "C"
