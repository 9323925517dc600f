#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/ndi_runtime/inprocess/FrameConversion.h"
#include "platform/ndi_runtime/inprocess/FramePool.h"
#include "platform/ndi_runtime/inprocess/RuntimeReceiver.h"

namespace ndi_runtime {

// A published sender: its connected receivers with their tallies, connection metadata,
// metadata that receivers sent to it, and the video, audio and metadata it delivers.
class RuntimeSender {
public:
    static constexpr size_t MaxReceivedMetadata = 64;
    // While recording: the newest texts kept of those receivers sent, each cut at this length.
    static constexpr size_t MaxLoggedMetadata = 64;
    static constexpr size_t MaxLoggedMetadataBytes = 64 * 1024;
    // Clocked frames are paced as asked down to one frame in this many seconds.
    static constexpr double MaxPacingPeriod = 10.0;
    // Clocked video later than its schedule by less than this (or one period) catches up; a
    // longer pause starts the schedule again.
    static constexpr double MaxCatchUpSeconds = 0.2;
    // Clocked video that its source paces itself (each frame comes a while after the send
    // before returned) comes at the rate, and a frame or two more than the rate allows (one
    // sent again, one split in two) would keep every later frame waiting for good. Once such
    // frames have come for this long at the rate (two frames more allowed: one, and a first
    // one late by up to a period), whatever the schedule had booked ahead of them is
    // dropped: on average at most one frame a second more than the rate. Frames that come
    // while the one before still waits are held to the rate exactly.
    static constexpr double ForgivenAfterSeconds = 2.0;
    // An asynchronous frame a receiver takes in the format it was sent in is lent to it: the
    // receiver reads the caller's memory. The next send, flush or destroy waits until every
    // receiver reading it has freed it, this long at most (a receiver still reading it then
    // may see the caller's memory change); receivers that have not taken it out by then are
    // given a copy. Long enough for a slow reader (a render thread reading a 1920x1080 frame
    // under ThreadSanitizer held it for more than 100 ms); only a reader that keeps the frame
    // for good holds the sender up this long, once.
    static constexpr std::chrono::milliseconds MaxLoanWait{1000};

    RuntimeSender(uint64_t id, const NDIlib_send_create_t& settings, std::string fullName,
                  std::string url);

    uint64_t id() const { return senderId; }
    const std::string& fullName() const { return ndiFullName; }
    const std::string& url() const { return urlAddress; }
    const std::string& groups() const { return groupList; }
    const NDIlib_source_t* source() const { return &sourceRecord; }

    // Connections change only while the directory is locked.
    void addConnection(const std::shared_ptr<RuntimeReceiver>& receiver);
    void removeConnection(const RuntimeReceiver* receiver);
    std::vector<std::shared_ptr<RuntimeReceiver>> connections() const;
    int waitForConnections(uint32_t timeoutMs);
    void updateTally(const RuntimeReceiver* receiver, const NDIlib_tally_t& tally);
    // True when the combined tally changed since the last call, waiting up to the timeout.
    bool waitForTally(NDIlib_tally_t* tally, uint32_t timeoutMs);

    // `recording`: also kept in the log tests read.
    void receiveMetadata(const std::string& text, bool recording);
    void clearMetadataLog();
    NDIlib_frame_type_e captureMetadata(NDIlib_metadata_frame_t* frame, uint32_t timeoutMs);
    // False when the frame was not handed out by this sender.
    bool freeMetadata(const NDIlib_metadata_frame_t* frame);

    void clearConnectionMetadata();
    void addConnectionMetadata(const std::string& text);
    std::vector<std::string> connectionMetadata() const;

    // Every frame reaches the receivers at once; an asynchronous one is also held (its
    // memory may be read, by receivers too) until the next send or flush. Null flushes.
    // Returns false for a frame it cannot read.
    bool sendVideo(const NDIlib_video_frame_v2_t* frame, bool async);
    bool sendAudio(const NDIlib_audio_frame_v2_t& frame);
    bool sendAudio(const NDIlib_audio_frame_interleaved_16s_t& frame);
    void sendMetadata(const MetadataDelivery& frame);
    // To one receiver only (connection metadata); not counted as sent.
    void sendMetadataTo(RuntimeReceiver& receiver, MetadataDelivery frame) const;

    // Unpublished: no connections from now on; waiters woken.
    void disconnectAll();
    // Then the held frame goes, after a send in progress has finished.
    void shutDown();
    ndi_runtime_test::SenderInfo info() const;
    void resetCounters();

private:
    struct Connection {
        std::shared_ptr<RuntimeReceiver> receiver;
        NDIlib_tally_t tally;
    };
    using Clock = std::chrono::steady_clock;

    // Under videoLock. `lend`: receivers that take the frame as sent read it in place.
    void deliverVideo(const NDIlib_video_frame_v2_t& frame, bool lend);
    // Under videoLock: the caller's memory lent with the held asynchronous frame comes back.
    void endLoan();
    // Takes audioLock.
    void deliverAudio(AudioDelivery frame);
    // The receivers connected now, into `targets` (whose storage is kept from frame to frame).
    void copyConnections(std::vector<std::shared_ptr<RuntimeReceiver>>& targets) const;
    void recomputeTally();
    // Waits until a frame of `periodSeconds` may go and books its slot in `due`; with
    // `earlyByAPeriod` a frame may go up to one period before its slot.
    void pace(Clock::time_point& due, double periodSeconds, bool earlyByAPeriod);
    // The pacing period of a frame of `periodSeconds`, bounded by MaxPacingPeriod.
    static Clock::duration pacingPeriod(double periodSeconds);

    const uint64_t senderId;
    const std::string ndiName;
    const std::string groupList;
    const bool clockVideo;
    const bool clockAudio;
    const std::string ndiFullName;
    const std::string urlAddress;
    NDIlib_source_t sourceRecord;

    // Memory of the frames it delivers, used again once every receiver has let go of it.
    const std::shared_ptr<FramePool> videoMemory = FramePool::create();
    const std::shared_ptr<FramePool> audioMemory = FramePool::create();

    // Serialises video sends: pacing, the held asynchronous frame and the delivery storage.
    // Taken before `lock`.
    std::mutex videoLock;
    bool asyncHeld = false;
    NDIlib_video_frame_v2_t asyncFrame;
    // The held frame's memory as lent to receivers; empty when none took it as sent.
    FramePool::Lease loan;
    int64_t loansOverdue = 0;
    Clock::time_point nextVideoDue;
    // When the last video send returned, and the run of sends since whose callers had
    // nothing waiting when it returned (their frames came on their source's own time).
    Clock::time_point lastVideoReturn;
    Clock::time_point ownTimeSince;
    int64_t ownTimeFrames = 0;
    // The period of the last paced video frame; zero before the first.
    Clock::duration videoPeriod{};
    std::vector<std::shared_ptr<RuntimeReceiver>> videoTargets;
    std::vector<std::pair<NDIlib_FourCC_video_type_e, FrameConversion::Converted>> conversions;
    std::mutex audioLock;
    Clock::time_point nextAudioDue;
    std::vector<std::shared_ptr<RuntimeReceiver>> audioTargets;

    mutable std::mutex lock;
    std::condition_variable changed;
    bool destroyed = false;
    std::vector<Connection> connected;
    NDIlib_tally_t combinedTally;
    NDIlib_tally_t lastTally;
    int64_t tallyUpdates = 0;
    uint64_t tallyGeneration = 0;
    uint64_t tallySeen = 0;
    std::vector<std::string> connectionTexts;
    std::deque<std::string> receivedLog;
    std::deque<std::string> receivedQueue;
    std::list<std::string> receivedCaptured;
    int64_t videoSent = 0;
    int64_t audioSent = 0;
    int64_t metadataSent = 0;
    ndi_runtime_test::VideoFormat lastVideo;
    ndi_runtime_test::AudioFormat lastAudio;
};

}  // namespace ndi_runtime
