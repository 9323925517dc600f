/*
 * Turns the host's C calls into calls on the senders held by the process-wide NDILibrary. The
 * creating exports ask the library for a sender and pass its id out through handOut; later calls
 * bring that id back in the handle, and withSender resolves it and runs a lambda on the sender.
 * DestroySender ends the cycle by removing the sender and overwriting the id. No state is kept
 * here besides what the library and the caller's handle hold.
 */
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

// Runs `body` on the sender named by `handle`; Failure when there is none.
template <typename Body>
ExportStatus withSender(const NDISenderHandle* handle, Body&& body) {
    // The temporary shared_ptr from findSender lasts until callOnFound returns, so the sender
    // outlives `body` even if it leaves the registry during the call.
    return callOnFound(findSender(handle), std::forward<Body>(body));
}

// Writes the sender's id into `handle`.
ExportStatus handOut(const std::shared_ptr<NDISender>& sender, NDISenderHandle* handle) {
    // The id is written only when there is a sender, which leaves the handle untouched after a
    // refused creation or a failed lookup. `handle` itself must not be null; the callers check it.
    return callOnFound(sender, [handle](NDISender& found) {
        handle->id = found.getId();
        return ExportStatus::Success;
    });
}

}  // namespace

extern "C" {

int32_t CreateSender(const char* name, NDISenderHandle* handle) {
    return callGuarded([&] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (name == nullptr || handle == nullptr || !library) {
            return ExportStatus::Failure;
        }
        return handOut(library->createSender(name), handle);
    });
}

int32_t CreateSenderWithSettings(const char* name, const NDISenderSettings* settings,
                                 const VideoDescription* description, NDISenderHandle* handle) {
    return callGuarded([&] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        // `settings` and `description` are dereferenced in the createSender call below, so all the
        // pointers are checked up front.
        if (name == nullptr || settings == nullptr || description == nullptr || handle == nullptr ||
            !library) {
            return ExportStatus::Failure;
        }
        return handOut(library->createSender(name, *settings, *description), handle);
    });
}

int32_t GetOrCreateSender(const char* name, NDISenderHandle* handle) {
    return callUnguarded([&] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        if (name == nullptr || handle == nullptr || !library) {
            return ExportStatus::Failure;
        }
        // Tries the lookup first, then creation, then the lookup again. If threads A and B both
        // ask for "cam" and both miss, A creates it, B's creation is refused, and B's second
        // lookup yields A's id, so both end up with the same sender.
        if (handOut(library->getSender(name), handle) == ExportStatus::Success) {
            return ExportStatus::Success;
        }
        // Goes through the export rather than the library to run inside its guard: a standard
        // exception during creation comes back here as Failure and leads to the last lookup. The
        // result is a plain int32_t, hence toStatusCode.
        if (CreateSender(name, handle) == toStatusCode(ExportStatus::Success)) {
            return ExportStatus::Success;
        }
        // Refused: another thread may have created the name in between.
        return handOut(library->getSender(name), handle);
    });
}

bool SenderExists(const char* name) {
    const std::shared_ptr<NDILibrary> library = getNDILibrary();
    if (name == nullptr || !library) {
        return false;
    }
    // True for the moment of the call only, as another thread may create or destroy the name right
    // after. To obtain a sender, use GetOrCreateSender rather than this check followed by
    // CreateSender.
    return library->getSender(name) != nullptr;
}

int32_t SetMetadata(const NDISenderHandle* handle, const char* xml) {
    return callUnguarded([&] {
        if (xml == nullptr) {
            return ExportStatus::Failure;
        }
        return withSender(handle, [xml](NDISender& sender) {
            sender.setMetadata(xml);
            return ExportStatus::Success;
        });
    });
}

int32_t DestroySender(NDISenderHandle* handle) {
    return callGuarded([&] {
        const std::shared_ptr<NDILibrary> library = getNDILibrary();
        // The order matters: the handle is read and the sender destroyed only after both pointers
        // have passed.
        if (handle == nullptr || !library || !library->destroySender(handle->id)) {
            return ExportStatus::Failure;
        }
        // Set after a successful removal, so a second DestroySender on this handle no longer
        // passes the old id.
        handle->id = -1;
        return ExportStatus::Success;
    });
}

int32_t GetSender(const NDISenderHandle* handle, NDISender** sender) {
    return callUnguarded([&] {
        if (sender == nullptr) {
            return ExportStatus::Failure;
        }
        return withSender(handle, [sender](NDISender& found) {
            // The registry keeps the sender alive; the caller holds only its address.
            *sender = &found;
            return ExportStatus::Success;
        });
    });
}

int32_t EnableSending(const NDISenderHandle* handle, bool enable) {
    return callGuarded([&] {
        return withSender(handle, [enable](NDISender& sender) {
            sender.enableSending(enable);
            return ExportStatus::Success;
        });
    });
}

int32_t SendData(const NDISenderHandle* handle) {
    return callGuarded([&] {
        // This can block while waiting for a buffer; the sender is held for the whole wait.
        return withSender(handle, [](NDISender& sender) { return statusOf(sender.sendData()); });
    });
}

int32_t SendFrame(const NDISenderHandle* handle, void* data, unsigned int width,
                  unsigned int height, NDIFourCC fourCC) {
    return callGuarded([&] {
        return withSender(handle, [&](NDISender& sender) {
            // Null data or a zero size is reported by the sender when receivers are connected.
            return statusOf(sender.sendData(data, width, height, fourCC));
        });
    });
}

int32_t SyncSender(const NDISenderHandle* handle) {
    return callUnguarded([&] {
        return withSender(handle, [](NDISender& sender) {
            // Makes the buffer of an asynchronous SendFrame reusable: send A, sync, and only then
            // overwrite or free A.
            sender.sync();
            return ExportStatus::Success;
        });
    });
}

}  // extern "C"
