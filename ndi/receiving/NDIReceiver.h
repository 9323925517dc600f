#pragma once

#include <memory>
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
class NDIReceiver : public NDIStreamReceiver {
public:
    // Takes the next id from ReceiverCount (host thread only).
    NDIReceiver();
    ~NDIReceiver() override;

    void startReceiving() override;
    void stopReceiving() override;
    NDIStreamType getStreamType() const override;

    bool createReceiver(const NDISource& source, const NDIReceiverSettings& settings);

    const NDIReceiverSettings& getSettings() const;
    // Stores only; the instance is not re-created.
    void setSettings(const NDIReceiverSettings& settings);
    const NDISource& getNDISource() const;
    void setNDISource(const NDISource& source);
    NDIColorFormat getColorFormat() const;
    bool setColorFormat(NDIColorFormat colorFormat);
    NDIBandwidth getBandwidth() const;
    bool setBandwidth(NDIBandwidth bandwidth);
    bool changeSettings(const NDIReceiverSettings& settings);

    bool isConnected() const;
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
    bool recreateReceiver(bool connect);
    void releaseReceiver();
    void parseMetadata(const char* metadata);
    void sendHardwareAccelerationRequest(bool enable);

    static int ReceiverCount;

    int id;
    bool remoteControlEnabled = false;
    NDIlib_metadata_frame_t metadataFrame;
    NDIlib_tally_t tally;
    std::set<std::shared_ptr<NDIStreamReceiver>> streamReceivers;
};
