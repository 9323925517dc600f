#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "ndi/core/NDIRecords.h"
#include "ndi/core/WorkerThread.h"
#include "ndi/receiving/NDIStreamReceiver.h"
#include "platform/ndi_runtime/NdiRuntime.h"

class NDIVideoReceiver;
class NDIAudioReceiver;

// The receiver the host means: one per NDI source, owning the runtime receiver
// instance and the stream receivers that take video (and audio) out of it. It
// applies settings by re-creating the instance, connects on start, disconnects
// on stop, sends tally and the hardware-acceleration request, and evaluates the
// source's metadata. Its one thread of its own watches the connection (see below); video
// and metadata are pulled by the host, audio by the audio stream receiver's thread.
//
// Its operations may be called from several host threads at once: they take turns on
// the receiver's control lock. A re-created instance carries the tally and the
// hardware-acceleration request the receiver had.
//
// A runtime drops metadata a receiver sends while it is not connected (the vendor's
// answers false then), and a connection is made some time after the instance asks for it.
// So the receiver's own text, the hardware-acceleration request, is sent once the
// instance is connected: a watch thread of the receiver's polls the connection count and
// sends the request whenever the count has turned above 0 since the request last reached a
// connection (the first connection, and each reconnection). A request the host makes
// while not connected is kept and sent that way.
class NDIReceiver : public NDIStreamReceiver {
public:
    // Longest metadata text evaluated, in bytes; longer ones are ignored unparsed, so
    // one call costs a bounded time whatever a source sends.
    static constexpr size_t MaxMetadataLength = 4096;
    // How often the watch thread looks at the connection count.
    static constexpr std::chrono::milliseconds ConnectionPollInterval{100};

    // Takes the next id from ReceiverCount.
    NDIReceiver();
    // Stops the watch thread, then releases the instance.
    ~NDIReceiver() override;

    void startReceiving() override;
    void stopReceiving() override;
    NDIStreamType getStreamType() const override;

    bool createReceiver(const NDISource& source, const NDIReceiverSettings& settings);

    NDIReceiverSettings getSettings() const;
    // Stores only; the instance is not re-created.
    void setSettings(const NDIReceiverSettings& settings);
    // Fixed once the receiver is registered.
    const NDISource& getNDISource() const;
    void setNDISource(const NDISource& source);
    NDIColorFormat getColorFormat() const;
    bool setColorFormat(NDIColorFormat colorFormat);
    NDIBandwidth getBandwidth() const;
    bool setBandwidth(NDIBandwidth bandwidth);
    bool changeSettings(const NDIReceiverSettings& settings);

    bool isConnected() const;
    // False after a re-creation failed, until one succeeds.
    bool hasInstance() const;
    NDIlib_tally_t getTallyState() const;
    void setTallyState(bool onProgram, bool onPreview);
    void enableHardwareAcceleration(bool enable);

    int getId() const;
    std::shared_ptr<NDIVideoReceiver> getVideoReceiver() const;
    std::shared_ptr<NDIAudioReceiver> getAudioReceiver() const;

    // Takes at most one waiting metadata frame, without waiting, and evaluates it.
    void receiveMetadata();
    bool isRemoteControlEnabled() const;

private:
    // The callers hold controlLock.
    bool recreateReceiver(bool connect);
    void releaseReceiver();
    // The first `length` bytes of `metadata`.
    void parseMetadata(const char* metadata, size_t length);
    // True when the runtime took the text (only a connected instance does).
    bool sendHardwareAccelerationRequest(bool enable);

    // The watch thread's loop, and one look at the connection (which takes controlLock).
    void watchConnection();
    void sendRequestOnceConnected();
    void stopWatching();

    static std::atomic<int> ReceiverCount;

    const int id;
    std::atomic<bool> remoteControlEnabled{false};
    NDIlib_metadata_frame_t metadataFrame;
    NDIlib_tally_t tally;
    // What the last request asked the source for; every new instance asks again.
    bool hardwareAccelerationRequested = true;
    // The request reached the instance's present connection; cleared when it is not
    // connected. Under controlLock.
    bool requestDelivered = false;
    bool longMetadataLogged = false;
    // Filled before the receiver is registered, then only read until its destruction.
    std::set<std::shared_ptr<NDIStreamReceiver>> streamReceivers;
    mutable std::mutex controlLock;

    // The watch thread, from createReceiver until destruction. Its waits end early at the
    // stop.
    std::atomic<bool> watching{false};
    std::shared_ptr<std::thread> watchThread;
    WorkerThread watchWorker{watching, watchThread};
    std::mutex watchLock;
    std::condition_variable watchStopped;
};
