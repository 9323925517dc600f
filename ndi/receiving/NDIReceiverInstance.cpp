/*
 * Ties the runtime's lifetime to that of its receiver instances. Each wrapped instance raises a
 * count kept under RuntimeLock; a release asked for while the count is above 0 is only noted, and
 * the destructor that brings it to 0 carries it out.
 */
#include "ndi/receiving/NDIReceiverInstance.h"

#include "ndi/core/NDIRuntime.h"

#include <new>

std::mutex NDIReceiverInstance::RuntimeLock;
int NDIReceiverInstance::LiveInstances = 0;
int NDIReceiverInstance::WaitingReleases = 0;

std::shared_ptr<NDIReceiverInstance> NDIReceiverInstance::create(
    const NDIlib_recv_create_v3_t& settings) {
    NDIlib_recv_instance_t created = NDIRuntime::api().NDIlib_recv_create_v3(&settings);
    if (created == nullptr) {
        return nullptr;
    }
    try {
        return std::make_shared<NDIReceiverInstance>(Created{created});
    } catch (...) {
        // No object owns the handle when the allocation throws, so it is destroyed here.
        NDIRuntime::api().NDIlib_recv_destroy(created);
        throw;
    }
}

NDIReceiverInstance::NDIReceiverInstance(Created created) : instance(created.instance) {
    std::lock_guard<std::mutex> guard(RuntimeLock);
    ++LiveInstances;
}

NDIReceiverInstance::~NDIReceiverInstance() {
    // An abandoned instance stays counted, so later releases keep waiting.
    if (abandoned) {
        return;
    }
    // Comes before the count drops: at 0, another thread's releaseRuntime() may destroy the
    // runtime at once.
    NDIRuntime::api().NDIlib_recv_destroy(instance);
    std::lock_guard<std::mutex> guard(RuntimeLock);
    if (--LiveInstances == 0) {
        // One call per noted release: 2 waiting give 2 calls.
        for (; WaitingReleases > 0; --WaitingReleases) {
            NDIRuntime::api().NDIlib_destroy();
        }
    }
}

void NDIReceiverInstance::abandon() {
    abandoned = true;
}

void NDIReceiverInstance::releaseRuntime() {
    std::lock_guard<std::mutex> guard(RuntimeLock);
    if (LiveInstances == 0) {
        NDIRuntime::api().NDIlib_destroy();
    } else {
        ++WaitingReleases;
    }
}

bool NDIReceiverInstance::reclaimRuntime() {
    std::lock_guard<std::mutex> guard(RuntimeLock);
    if (WaitingReleases == 0) {
        return false;
    }
    // Cancels a single release; any others keep waiting.
    --WaitingReleases;
    return true;
}

void NDIReceiverInstance::startAfreshInChild() {
    // A new, free lock in the old one's place (a thread of the parent may have held it).
    ::new (static_cast<void*>(&RuntimeLock)) std::mutex();
    LiveInstances = 0;
    WaitingReleases = 0;
}
