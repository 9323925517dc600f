#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/ndi_runtime/inprocess/FramePool.h"
#include "platform/ndi_runtime/inprocess/FrameRing.h"

namespace ndi_runtime {

struct QueueLimits {
    int video = 8;
    int audio = 32;
    int metadata = 64;
};

// A video frame on its way to a receiver: the record, with pixels shared between the
// receivers that asked for the same format.
struct VideoDelivery {
    NDIlib_video_frame_v2_t frame;  // p_data and p_metadata are ignored
    FramePool::Lease pixels;
    bool hasMetadata = false;
    std::string metadata;
};

// Planar float audio, planes `samples` floats apart.
struct AudioDelivery {
    int sampleRate = 0;
    int channels = 0;
    int samples = 0;
    int64_t timecode = 0;
    int64_t timestamp = 0;
    FramePool::Lease data;
    bool hasMetadata = false;
    std::string metadata;
};

struct MetadataDelivery {
    bool isNull = false;
    std::string text;
    int64_t timecode = 0;
    // Handed out as exactly these bytes, with no terminating zero (tests only).
    bool unterminated = false;
    std::vector<char> bytes;
};

// A receiver instance: bounded per-type queues filled by senders (and tests), drained by
// capture calls on any thread, and the frames handed out until they are freed. Video and
// audio frames pass through storage taken once: queueing, capturing and freeing them
// allocates nothing.
class RuntimeReceiver {
public:
    RuntimeReceiver(uint64_t id, const NDIlib_recv_create_v3_t& settings, QueueLimits limits);

    uint64_t id() const { return receiverId; }
    NDIlib_recv_color_format_e colorFormat() const { return format; }
    NDIlib_recv_bandwidth_e bandwidth() const { return band; }
    bool wantsVideo() const;
    bool wantsAudio() const;

    void deliverVideo(VideoDelivery frame);
    void deliverAudio(AudioDelivery frame);
    void deliverMetadata(MetadataDelivery frame);
    void deliverFrameType(NDIlib_frame_type_e type);

    // One frame of a kind whose pointer is given (the oldest of them), waiting up to the
    // timeout. Either audio pointer may be given.
    NDIlib_frame_type_e capture(NDIlib_video_frame_v2_t* video, NDIlib_audio_frame_v2_t* audio,
                                NDIlib_audio_frame_v3_t* audioV3, NDIlib_metadata_frame_t* metadata,
                                uint32_t timeoutMs);
    // Frees match a captured frame by its data pointer; anything else counts as a bad free.
    void freeVideo(const NDIlib_video_frame_v2_t* frame);
    void freeAudio(const void* data);
    void freeMetadata(const NDIlib_metadata_frame_t* frame);
    void countBadFree();

    void performance(NDIlib_recv_performance_t* total, NDIlib_recv_performance_t* dropped) const;
    void queueDepths(NDIlib_recv_queue_t* depths) const;

    // The source asked for (empty texts when none). Changed only while the directory is locked.
    void setTarget(const std::string& name, const std::string& url);
    bool hasTarget() const;
    bool matches(const std::string& fullName, const std::string& url) const;
    void setConnected(bool connected, const std::string& sourceName);
    bool isConnected() const;

    void setTally(const NDIlib_tally_t& tally);
    NDIlib_tally_t tally() const;

    // On destruction of the instance: queued and captured frames released, waiters woken.
    void shutDown();
    ndi_runtime_test::ReceiverInfo info() const;
    void resetCounters();

private:
    struct QueuedVideo {
        uint64_t order = 0;
        VideoDelivery delivery;
    };
    struct QueuedAudio {
        uint64_t order = 0;
        AudioDelivery delivery;
    };
    struct QueuedMetadata {
        uint64_t order = 0;
        MetadataDelivery delivery;
        std::string storage;  // the text with room for the capture's terminating zero
    };

    template <typename Queue, typename Item>
    void push(Queue& queue, Item item, int limit, int64_t& total, int64_t& dropped);
    // Moves the oldest queued item into a captured entry, reusing a spare one.
    template <typename Item>
    Item& take(FrameRing<Item>& queue, std::list<Item>& captured, std::list<Item>& spare);
    template <typename Item, typename Match>
    bool release(std::list<Item>& captured, std::list<Item>& spare, Match match);

    const uint64_t receiverId;
    const NDIlib_recv_color_format_e format;
    const NDIlib_recv_bandwidth_e band;
    const bool allowFields;
    const std::string name;
    const QueueLimits limits;

    mutable std::mutex lock;
    std::condition_variable arrived;
    bool destroyed = false;
    uint64_t nextOrder = 0;
    FrameRing<QueuedVideo> videoQueue;
    FrameRing<QueuedAudio> audioQueue;
    std::deque<QueuedMetadata> metadataQueue;
    std::deque<NDIlib_frame_type_e> pendingTypes;
    // Handed out and not yet freed; lists keep the addresses given to callers stable. Freed
    // video and audio entries go to the spare lists and are used again.
    std::list<QueuedVideo> capturedVideo;
    std::list<QueuedAudio> capturedAudio;
    std::list<QueuedMetadata> capturedMetadata;
    std::list<QueuedVideo> spareVideo;
    std::list<QueuedAudio> spareAudio;

    NDIlib_recv_performance_t totals;
    NDIlib_recv_performance_t drops;
    ndi_runtime_test::ReceiverCounters counters;
    int64_t outstandingAtDestroy = 0;

    std::string targetName;
    std::string targetUrl;
    bool connected = false;
    std::string connectedName;
    NDIlib_tally_t currentTally;
};

}  // namespace ndi_runtime
