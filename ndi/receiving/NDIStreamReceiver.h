#pragma once

#include <atomic>
#include <memory>
#include <shared_mutex>
#include <thread>

#include "ndi/core/NDIRecords.h"

// Common base of everything that receives from one NDI source: the source, the
// settings, the handle of the runtime receiver instance, and an optional
// receiving thread that runs receivingLoopImpl() over and over.
//
// The instance handle is shared with the NDIReceiver that owns the instance.
// Whoever calls the runtime with `receiver` holds the instance lock shared
// (shareInstance()); the owner takes it exclusively to replace or destroy the
// instance, so no thread ever uses a destroyed instance.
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
    std::shared_ptr<std::shared_mutex> getInstanceLock() const;
    void setInstanceLock(std::shared_ptr<std::shared_mutex> lock);

protected:
    void startReceivingThread();
    void stopReceivingThread();
    bool isReceivingThreadRunning() const;

    // Hold the returned lock while calling the runtime with `receiver`.
    std::shared_lock<std::shared_mutex> shareInstance() const;

    NDISource source;
    NDIReceiverSettings settings;
    void* receiver = nullptr;
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> receivingThread;
    std::shared_ptr<std::shared_mutex> instanceLock;

private:
    const char* threadTypeText = "";
};
