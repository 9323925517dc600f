/*
 * Turns the host's C calls into calls on the NDIReceiver objects registered in NDILibrary. Apart
 * from creation and the two destroy calls, each export goes through withReceiver, which finds the
 * receiver by the record's id and keeps a reference to it while the body runs. The volume and
 * receiver-data exports go one step further, to the receiver's audio or video part, with the same
 * Failure when that part is absent.
 */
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

// The receiver named by the host's record, or empty (also for a null record).
std::shared_ptr<NDIReceiver> findReceiver(const NDIReceiverData* data) {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    // The null test has to come before data->id is read; callers rely on it and pass the host's
    // record on unchecked.
    if (data == nullptr || !library) {
        return {};
    }
    return library->getReceiver(data->id);
}

// Runs `body` on the receiver named by `data`; Failure when there is none.
template <typename Body>
ExportStatus withReceiver(const NDIReceiverData* data, Body&& body) {
    // The shared_ptr from findReceiver lives until this statement ends. If another thread destroys
    // the receiver meanwhile, only the registry's reference goes and the body finishes on a live
    // object.
    return callOnFound(findReceiver(data), std::forward<Body>(body));
}

}  // namespace

extern "C" {

int32_t GetOrCreateReceiver(const NDISourceInfo* source, const NDIReceiverSettings* settings,
                            NDIReceiverData* data) {
    return callGuarded([&] {
        if (source == nullptr || settings == nullptr || data == nullptr) {
            return ExportStatus::Failure;
        }
        // A null name or address is taken as an empty text, so a source with only one of the two
        // filled in is still accepted.
        const NDISource ndiSource(source->name != nullptr ? source->name : "",
                                  source->urlAddress != nullptr ? source->urlAddress : "");
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library) {
            return ExportStatus::Failure;
        }
        std::shared_ptr<NDIReceiver> receiver = library->getReceiver(ndiSource);
        if (!receiver) {
            receiver = library->createReceiver(ndiSource, *settings);
            if (receiver) {
                // A new receiver was created with these settings, so it skips the comparison
                // below.
                data->id = receiver->getId();
                return ExportStatus::Success;
            }
            // Failed, or another thread registered the source meanwhile.
            receiver = library->getReceiver(ndiSource);
            // The second lookup tells the two cases apart: nothing found means the creation
            // failed, while a receiver found here came from another thread, perhaps with other
            // settings, and must pass the comparison below.
            if (!receiver) {
                return ExportStatus::Failure;
            }
        }
        // Only these two decide whether the existing instance fits; a receiver whose last
        // re-creation failed has none and tries again.
        if (receiver->getColorFormat() != settings->colorFormat ||
            receiver->getBandwidth() != settings->bandwidth || !receiver->hasInstance()) {
            // One mismatch is enough to take over the whole settings record. If format and
            // bandwidth match and an instance exists, anything else in settings is ignored;
            // ChangeSettings is the call that applies it.
            if (!receiver->changeSettings(*settings)) {
                KORVEL_LOG(korvel::logging::Error, Tag,
                           "Failed to re-create NDI receiver for source '%s'",
                           ndiSource.name.c_str());
                return ExportStatus::Failure;
            }
        }
        data->id = receiver->getId();
        return ExportStatus::Success;
    });
}

// The reference held for the lookup ends with this call, so the address carries no ownership: the
// host must not use it once the receiver has been destroyed, from whatever thread.
int32_t GetReceiver(const NDIReceiverData* data, NDIReceiver** receiver) {
    return callUnguarded([&] {
        if (receiver == nullptr) {
            return ExportStatus::Failure;
        }
        return withReceiver(data, [&](NDIReceiver& found) {
            *receiver = &found;
            return ExportStatus::Success;
        });
    });
}

int32_t StartReceiving(const NDIReceiverData* data) {
    return callGuarded([&] {
        return withReceiver(data, [](NDIReceiver& receiver) {
            // No result is looked at here: Success means that the receiver was found, not that the
            // source is connected.
            receiver.startReceiving();
            return ExportStatus::Success;
        });
    });
}

int32_t StopReceiving(const NDIReceiverData* data) {
    return callGuarded([&] {
        return withReceiver(data, [](NDIReceiver& receiver) {
            receiver.stopReceiving();
            return ExportStatus::Success;
        });
    });
}

int32_t DestroyReceiver(const NDIReceiverData* data) {
    return callGuarded([&] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (data == nullptr || !library) {
            return ExportStatus::Failure;
        }
        // Goes to the registry rather than through withReceiver, because the registry's entry is
        // what has to go. Destroying the same id a second time finds nothing to remove and gives
        // Failure.
        return statusOf(library->destroyReceiver(data->id));
    });
}

int32_t DestroyReceivers() {
    return callGuarded([] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (!library) {
            return ExportStatus::Failure;
        }
        // There is no result to pass on, so an empty registry gives Success as well.
        library->destroyReceivers();
        return ExportStatus::Success;
    });
}

int32_t SetTally(const NDIReceiverData* data, bool onProgram, bool onPreview) {
    return callUnguarded([&] {
        return withReceiver(data, [&](NDIReceiver& receiver) {
            // Both flags go over together. To change one, the host must repeat the current value
            // of the other: (true, false) also clears preview.
            receiver.setTallyState(onProgram, onPreview);
            return ExportStatus::Success;
        });
    });
}

int32_t SetColorFormat(const NDIReceiverData* data, NDIColorFormat colorFormat) {
    return callGuarded([&] {
        return withReceiver(data, [&](NDIReceiver& receiver) {
            return statusOf(receiver.setColorFormat(colorFormat));
        });
    });
}

int32_t SetBandwidth(const NDIReceiverData* data, NDIBandwidth bandwidth) {
    return callGuarded([&] {
        return withReceiver(data, [&](NDIReceiver& receiver) {
            return statusOf(receiver.setBandwidth(bandwidth));
        });
    });
}

// Changing format and bandwidth through the two setters above re-creates the runtime receiver
// twice; this call does it once for both.
int32_t ChangeSettings(const NDIReceiverData* data, const NDIReceiverSettings* settings) {
    return callGuarded([&] {
        if (settings == nullptr) {
            return ExportStatus::Failure;
        }
        return withReceiver(data, [&](NDIReceiver& receiver) {
            return statusOf(receiver.changeSettings(*settings));
        });
    });
}

int32_t SetReceiverVolume(const NDIReceiverData* data, float volume) {
    return callGuarded([&] {
        return withReceiver(data, [&](NDIReceiver& receiver) {
            // Two lookups in a row: an unknown id and a receiver without audio both end in the
            // same Failure, so the host cannot tell them apart by the status.
            return callOnFound(receiver.getAudioReceiver(), [&](NDIAudioReceiver& audio) {
                // Not finite or below zero: refused, the volume stays.
                return statusOf(audio.setVolume(volume));
            });
        });
    });
}

int32_t ReceiveMetadata(const NDIReceiverData* data, bool* remoteControlEnabled) {
    return callGuarded([&] {
        if (remoteControlEnabled == nullptr) {
            return ExportStatus::Failure;
        }
        return withReceiver(data, [&](NDIReceiver& receiver) {
            // Frames are taken before the flag is read, so an announcement in this frame can show
            // in the same call. With three frames waiting, the host needs three calls to take them
            // all.
            receiver.receiveMetadata();
            *remoteControlEnabled = receiver.isRemoteControlEnabled();
            return ExportStatus::Success;
        });
    });
}

int32_t GetReceiverData(NDIReceiverData* data) {
    return callGuarded([&] {
        // The body writes through data without a test of its own: for a null record findReceiver
        // returns nothing and the body never runs.
        return withReceiver(data, [&](NDIReceiver& receiver) {
            return callOnFound(receiver.getVideoReceiver(), [&](NDIVideoReceiver& video) {
                // The newest frame that has arrived tells the size, without a begin event
                // using it up. One snapshot, so size and format belong to the same frame.
                video.refreshDescription();
                const VideoDescription description = video.getVideoDescription();
                // The flags are read one by one after the snapshot, so they may already reflect a
                // later moment than the size and format below.
                data->receivingVideo = video.isReceivingVideo();
                data->firstFrameCaptured = video.isFirstFrameCaptured();
                data->remoteControlEnabled = receiver.isRemoteControlEnabled();
                data->width = description.width;
                data->height = description.height;
                data->textureFormat = NDIVideoReceiver::textureFormatFor(description.fourCC);
                return ExportStatus::Success;
            });
        });
    });
}

}  // extern "C"
