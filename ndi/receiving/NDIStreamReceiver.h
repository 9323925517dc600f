#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "ndi/core/NDIRecords.h"
#include "ndi/core/WorkerThread.h"
#include "ndi/receiving/NDIReceiverInstance.h"
#include "platform/os/SharedMutex.h"

// Common base of everything that receives from one NDI source: the source, the
// settings, the handle of the runtime receiver instance, and an optional
// receiving thread that runs receivingLoopImpl() over and over.
//
// The instance handle is shared with the NDIReceiver that created the instance.
// Whoever calls the runtime with `receiver` holds the instance lock shared
// (shareInstance()) for the call; the creator takes it exclusively to replace or
// drop the instance, so no call is in progress on an instance that goes. The lock
// is only held across runtime calls that return by themselves, never while the
// host holds a frame: a frame handed out keeps a share of `instance` instead.
class NDIStreamReceiver {
public:
    NDIStreamReceiver();
    NDIStreamReceiver(void* const& receiver, const NDISource& source,
                      const NDIReceiverSettings& settings);
    NDIStreamReceiver(const NDIStreamReceiver&) = delete;
    NDIStreamReceiver& operator=(const NDIStreamReceiver&) = delete;

    // Virtual operations, in this order.
    virtual ~NDIStreamReceiver();
    virtual void startReceiving();
    virtual void stopReceiving();
    virtual void setReceiver(void* const& receiver);
    virtual NDIStreamType getStreamType() const = 0;
    virtual void receivingLoop();
    virtual bool receivingLoopImpl();
    virtual void printStats();

    // Every object starts with a lock of its own; the owning NDIReceiver hands its
    // lock to its stream receivers before anyone else can reach them.
    std::shared_ptr<korvel::os::SharedMutex> getInstanceLock() const;
    void setInstanceLock(std::shared_ptr<korvel::os::SharedMutex> lock);

    // Stores the shared owner of the instance and hands its handle (null for none) to
    // setReceiver. The creator calls it with the instance lock held exclusively.
    void setInstance(const std::shared_ptr<NDIReceiverInstance>& owner);

protected:
    void startReceivingThread();
    void stopReceivingThread();
    bool isReceivingThreadRunning() const;

    // Hold the returned lock while calling the runtime with `receiver`.
    std::shared_lock<korvel::os::SharedMutex> shareInstance() const;

    NDISource source;
    NDIReceiverSettings settings;
    void* receiver = nullptr;
    // The owner of `receiver` when the object was given one (setInstance); empty when
    // only a handle was given, whose owner keeps it alive.
    std::shared_ptr<NDIReceiverInstance> instance;
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> receivingThread;
    // Starts, stops and joins receivingThread beside running.
    WorkerThread receivingWorker{running, receivingThread};
    std::shared_ptr<korvel::os::SharedMutex> instanceLock;

private:
    const char* threadTypeText = "";
};
