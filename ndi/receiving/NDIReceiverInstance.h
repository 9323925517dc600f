#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/ndi_runtime/NdiRuntime.h"

// One runtime receiver instance, owned jointly by the NDIReceiver that created it and by
// a video frame handed out of it to the host. The last owner destroys it, so pixels the
// host is still copying stay valid after their receiver was re-created or destroyed: the
// instance then goes when the host's end event gives the frame back.
//
// The runtime must outlive its instances too: releaseRuntime() stands for NDIlib_destroy
// and puts it off until the last live instance is gone.
class NDIReceiverInstance {
public:
    // The new instance, or null when the runtime refused to create one.
    static std::shared_ptr<NDIReceiverInstance> create(const NDIlib_recv_create_v3_t& settings);
    ~NDIReceiverInstance();
    NDIReceiverInstance(const NDIReceiverInstance&) = delete;
    NDIReceiverInstance& operator=(const NDIReceiverInstance&) = delete;

    NDIlib_recv_instance_t handle() const { return instance; }

    // For a frame the host never gave back, at unload or process end: the instance is left
    // to the runtime as it is, and its destruction calls nothing (no runtime call, and so
    // no wait for the runtime's threads, from a static destructor).
    void abandon();

    // NDIlib_destroy now, or as soon as the last live instance is destroyed.
    static void releaseRuntime();
    // Takes back a release that still waits for instances: the runtime was never destroyed
    // and needs no new initialisation. False when no release was waiting.
    static bool reclaimRuntime();

    // In a forked child, before anything else runs there: it counts none of the parent's
    // instances, which it never destroys, nor the parent's waiting releases, and RuntimeLock
    // is made anew (a thread of the parent may have held it). Takes no lock.
    static void startAfreshInChild();

private:
    // Only create() makes one, after the runtime has.
    struct Created {
        NDIlib_recv_instance_t instance;
    };

public:
    explicit NDIReceiverInstance(Created created);

private:
    const NDIlib_recv_instance_t instance;
    std::atomic<bool> abandoned{false};

    // Constant-initialised, so usable from any static destructor.
    static std::mutex RuntimeLock;
    static int LiveInstances;
    static int WaitingReleases;
};
