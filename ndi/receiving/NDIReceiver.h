#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <set>

#include "ndi/core/NDIRecords.h"
#include "ndi/receiving/NDIStreamReceiver.h"
#include "platform/ndi_runtime/NdiRuntime.h"

class NDIVideoReceiver;
class NDIAudioReceiver;

// The receiver the host means: one per NDI source, owning the runtime receiver
// instance and the stream receivers that take video (and audio) out of it. It
// applies settings by re-creating the instance, connects on start, disconnects
// on stop, sends tally and the hardware-acceleration request, and evaluates the
// source's metadata. It runs no thread of its own.
//
// Its operations may be called from several host threads at once: they take turns on
// the receiver's control lock. A re-created instance carries the tally and the
// hardware-acceleration request the receiver had.
class NDIReceiver : public NDIStreamReceiver {
public:
    // Longest metadata text evaluated, in bytes; longer ones are ignored unparsed, so
    // one call costs a bounded time whatever a source sends.
    static constexpr size_t MaxMetadataLength = 4096;

    // Takes the next id from ReceiverCount.
    NDIReceiver();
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
    void sendHardwareAccelerationRequest(bool enable);

    static std::atomic<int> ReceiverCount;

    const int id;
    std::atomic<bool> remoteControlEnabled{false};
    NDIlib_metadata_frame_t metadataFrame;
    NDIlib_tally_t tally;
    // What the last request asked the source for; every new instance asks again.
    bool hardwareAccelerationRequested = true;
    bool longMetadataLogged = false;
    // Filled before the receiver is registered, then only read until its destruction.
    std::set<std::shared_ptr<NDIStreamReceiver>> streamReceivers;
    mutable std::mutex controlLock;
};
