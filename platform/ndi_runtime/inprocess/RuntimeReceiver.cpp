/*
 * Queues what senders or tests deliver to one receiver and hands it out to capture calls, oldest
 * first. The deliver methods go through push(), which enforces the queue limits and wakes waiting
 * captures. A captured frame moves into a captured list that owns its memory until the matching
 * free call, which finds it by its data address. One mutex guards the queues, lists, counters,
 * target and connection state, and shutDown() ends it all by marking the receiver destroyed and
 * waking the waiters.
 */
#include "platform/ndi_runtime/inprocess/RuntimeReceiver.h"
#include "platform/ndi_runtime/inprocess/WaitFor.h"

#include <chrono>
#include <cstdint>

namespace ndi_runtime {

namespace {

// Removes one entry at most. Several captured null metadata frames share the address null, so each
// of them needs a free of its own.
template <typename List, typename Match>
bool eraseFirst(List& list, Match match) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (match(*it)) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

// A negative limit would turn into a huge size_t, so it becomes 0.
size_t ringCapacity(int limit) {
    return limit > 0 ? static_cast<size_t>(limit) : 0;
}

}  // namespace

RuntimeReceiver::RuntimeReceiver(uint64_t id, const NDIlib_recv_create_v3_t& settings,
                                 QueueLimits queueLimits)
    : receiverId(id),
      format(settings.color_format),
      band(settings.bandwidth),
      allowFields(settings.allow_video_fields),
      name(settings.p_ndi_recv_name ? settings.p_ndi_recv_name : ""),
      limits(queueLimits),
      videoQueue(ringCapacity(queueLimits.video)),
      audioQueue(ringCapacity(queueLimits.audio)) {}

// Neither the deliver methods nor capture() ask this, so whoever delivers has to. Injected frames
// are queued whatever the bandwidth.
bool RuntimeReceiver::wantsVideo() const {
    return band != NDIlib_recv_bandwidth_audio_only && band != NDIlib_recv_bandwidth_metadata_only;
}

bool RuntimeReceiver::wantsAudio() const {
    return band != NDIlib_recv_bandwidth_metadata_only;
}

// Adds an item and makes room first by dropping from the front: with a limit of 3 and 3 waiting,
// the oldest goes and dropped rises by one. The total counts dropped items too, but nothing is
// counted once the receiver is destroyed.
template <typename Queue, typename Item>
void RuntimeReceiver::push(Queue& queue, Item item, int limit, int64_t& total, int64_t& dropped) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (destroyed) {
            return;
        }
        // The three queues share one numbering, which lets capture() compare ages across kinds.
        // Gaps left by dropped items do no harm, as only the order matters.
        item.order = nextOrder++;
        ++total;
        while (!queue.empty() && static_cast<int>(queue.size()) >= limit) {
            queue.pop_front();
            ++dropped;
        }
        if (limit > 0) {
            queue.push_back(std::move(item));
        } else {
            // With a limit of zero or less the new item itself is the one dropped.
            ++dropped;
        }
    }
    // Wakes all waiters, since they may be waiting for different kinds and a single wake-up could
    // reach one that has no use for this item. Done after unlocking, so they need not block on the
    // mutex again.
    arrived.notify_all();
}

// Moves the front of a queue into a captured entry. The caller holds the lock and has checked that
// the queue is not empty.
template <typename Item>
Item& RuntimeReceiver::take(FrameRing<Item>& queue, std::list<Item>& captured,
                            std::list<Item>& spare) {
    if (spare.empty()) {
        spare.emplace_back();
    }
    // Splicing moves the list node without allocating, and list nodes keep their address. Pointers
    // handed out into an entry, such as its metadata text, therefore survive other captures and
    // frees.
    captured.splice(captured.end(), spare, spare.begin());
    Item& held = captured.back();
    held = std::move(queue.front());
    queue.pop_front();
    return held;
}

// Runs under the caller's lock. Since take() creates an entry only when no spare is left, the
// spares never outnumber the most frames held at one time.
template <typename Item, typename Match>
bool RuntimeReceiver::release(std::list<Item>& captured, std::list<Item>& spare, Match match) {
    for (auto it = captured.begin(); it != captured.end(); ++it) {
        if (match(*it)) {
            // Lets go of the frame's memory; the entry serves a later capture.
            *it = Item();
            spare.splice(spare.end(), captured, it);
            return true;
        }
    }
    return false;
}

void RuntimeReceiver::deliverVideo(VideoDelivery frame) {
    QueuedVideo item;
    item.delivery = std::move(frame);
    // The counters are passed by reference and are touched only once push() holds the lock.
    push(videoQueue, std::move(item), limits.video, totals.video_frames, drops.video_frames);
}

void RuntimeReceiver::deliverAudio(AudioDelivery frame) {
    QueuedAudio item;
    item.delivery = std::move(frame);
    push(audioQueue, std::move(item), limits.audio, totals.audio_frames, drops.audio_frames);
}

void RuntimeReceiver::deliverMetadata(MetadataDelivery frame) {
    QueuedMetadata item;
    item.delivery = std::move(frame);
    push(metadataQueue, std::move(item), limits.metadata, totals.metadata_frames,
         drops.metadata_frames);
}

void RuntimeReceiver::deliverFrameType(NDIlib_frame_type_e type) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (destroyed) {
            return;
        }
        // Pending types have no limit, no order number and no effect on the counters.
        pendingTypes.push_back(type);
    }
    arrived.notify_all();
}

// Waits up to the timeout for something the caller asked for and returns one item. The pointers it
// fills in belong to the captured entry and hold until the matching free call or shutDown().
NDIlib_frame_type_e RuntimeReceiver::capture(NDIlib_video_frame_v2_t* video,
                                             NDIlib_audio_frame_v2_t* audio,
                                             NDIlib_audio_frame_v3_t* audioV3,
                                             NDIlib_metadata_frame_t* metadata,
                                             uint32_t timeoutMs) {
    const bool wantAudio = audio != nullptr || audioV3 != nullptr;
    // Asking for nothing returns at once and leaves any pending type in place.
    if (video == nullptr && !wantAudio && metadata == nullptr) {
        return NDIlib_frame_type_none;
    }
    std::unique_lock<std::mutex> guard(lock);
    // Only requested kinds end the wait: a capture for audio alone sleeps on while video queues
    // up. The destroyed flag is part of the condition so that shutDown() can release a waiting
    // thread.
    const bool arrivedInTime = waitFor(arrived, guard, timeoutMs, [&] {
        return destroyed || !pendingTypes.empty() || (video && !videoQueue.empty()) ||
               (wantAudio && !audioQueue.empty()) || (metadata && !metadataQueue.empty());
    });
    if (!arrivedInTime || destroyed) {
        return NDIlib_frame_type_none;
    }
    if (!pendingTypes.empty()) {
        const NDIlib_frame_type_e type = pendingTypes.front();
        pendingTypes.pop_front();
        return type;
    }
    // The oldest frame among the kinds asked for.
    constexpr uint64_t None = UINT64_MAX;
    // A kind that is not wanted or has nothing waiting gets the largest value and so loses the
    // comparison. With video at 7, audio at 5 and no metadata, the video test fails on 7 < 5 and
    // audio is returned.
    const uint64_t videoOrder = video && !videoQueue.empty() ? videoQueue.front().order : None;
    const uint64_t audioOrder = wantAudio && !audioQueue.empty() ? audioQueue.front().order : None;
    const uint64_t metadataOrder =
        metadata && !metadataQueue.empty() ? metadataQueue.front().order : None;
    if (videoOrder != None && videoOrder < audioOrder && videoOrder < metadataOrder) {
        QueuedVideo& held = take(videoQueue, capturedVideo, spareVideo);
        *video = held.delivery.frame;
        // A frame lent by its sender is read in place from here until it is freed.
        video->p_data = held.delivery.pixels.handOut();
        video->p_metadata = held.delivery.hasMetadata ? held.delivery.metadata.c_str() : nullptr;
        ++counters.video.captured;
        return NDIlib_frame_type_video;
    }
    if (audioOrder != None && audioOrder < metadataOrder) {
        const AudioDelivery& held = take(audioQueue, capturedAudio, spareAudio).delivery;
        uint8_t* data = held.data.data();
        // 0 when the counts of an injected frame make no stride.
        const int64_t planeBytes = int64_t{held.samples} * static_cast<int64_t>(sizeof(float));
        // The product is computed in 64 bits, as it may not fit an int. 480 samples give 1920,
        // while 536,870,912 samples give 2,147,483,648, one above INT32_MAX, and so 0.
        const int stride =
            planeBytes > 0 && planeBytes <= INT32_MAX ? static_cast<int>(planeBytes) : 0;
        const char* text = held.hasMetadata ? held.metadata.c_str() : nullptr;
        // If the caller passes both audio structs, only this one is filled.
        if (audio) {
            audio->sample_rate = held.sampleRate;
            audio->no_channels = held.channels;
            audio->no_samples = held.samples;
            audio->timecode = held.timecode;
            audio->p_data = reinterpret_cast<float*>(data);
            audio->channel_stride_in_bytes = stride;
            audio->p_metadata = text;
            audio->timestamp = held.timestamp;
        } else {
            audioV3->sample_rate = held.sampleRate;
            audioV3->no_channels = held.channels;
            audioV3->no_samples = held.samples;
            audioV3->timecode = held.timecode;
            audioV3->FourCC = NDIlib_FourCC_audio_type_FLTP;
            audioV3->p_data = data;
            audioV3->channel_stride_in_bytes = stride;
            audioV3->p_metadata = text;
            audioV3->timestamp = held.timestamp;
        }
        ++counters.audio.captured;
        return NDIlib_frame_type_audio;
    }
    if (metadataOrder != None) {
        capturedMetadata.push_back(std::move(metadataQueue.front()));
        metadataQueue.pop_front();
        QueuedMetadata& held = capturedMetadata.back();
        metadata->timecode = held.delivery.timecode;
        if (held.delivery.isNull) {
            metadata->p_data = nullptr;
            metadata->length = 0;
        } else if (held.delivery.unterminated) {
            // The length is the exact byte count, with no terminator to rely on.
            metadata->p_data = held.delivery.bytes.data();
            metadata->length = static_cast<int>(held.delivery.bytes.size());
        } else {
            // Copied only after the item has moved into capturedMetadata, so p_data points into
            // the entry that freeMetadata() will search. The length includes the terminator: "abc"
            // gives 4.
            held.storage = held.delivery.text;
            metadata->p_data = &held.storage[0];
            metadata->length = static_cast<int>(held.storage.size()) + 1;
        }
        ++counters.metadata.captured;
        return NDIlib_frame_type_metadata;
    }
    return NDIlib_frame_type_none;
}

void RuntimeReceiver::freeVideo(const NDIlib_video_frame_v2_t* frame) {
    std::lock_guard<std::mutex> guard(lock);
    const bool found =
        frame && release(capturedVideo, spareVideo, [frame](const QueuedVideo& held) {
            return held.delivery.pixels.handedOut() == frame->p_data;
        });
    // A null frame or an address that no captured entry has releases nothing and is counted as a
    // bad free.
    ++(found ? counters.video.freed : counters.badFrees);
}

// Takes the bare address because capture() puts the same one into either audio struct.
void RuntimeReceiver::freeAudio(const void* data) {
    std::lock_guard<std::mutex> guard(lock);
    const bool found = release(capturedAudio, spareAudio, [data](const QueuedAudio& held) {
        return held.delivery.data.data() == data;
    });
    ++(found ? counters.audio.freed : counters.badFrees);
}

void RuntimeReceiver::freeMetadata(const NDIlib_metadata_frame_t* frame) {
    std::lock_guard<std::mutex> guard(lock);
    const bool found = frame && eraseFirst(capturedMetadata, [frame](const QueuedMetadata& held) {
                           // Must pick the same pointer as capture() does in its three cases, or a
                           // proper free would be counted as a bad one.
                           const char* own = held.delivery.isNull ? nullptr
                                             : held.delivery.unterminated
                                                 ? held.delivery.bytes.data()
                                                 : held.storage.c_str();
                           return own == frame->p_data;
                       });
    ++(found ? counters.metadata.freed : counters.badFrees);
}

void RuntimeReceiver::countBadFree() {
    std::lock_guard<std::mutex> guard(lock);
    ++counters.badFrees;
}

// The totals include the dropped frames. Either pointer may be null if the caller wants only the
// other.
void RuntimeReceiver::performance(NDIlib_recv_performance_t* total,
                                  NDIlib_recv_performance_t* dropped) const {
    std::lock_guard<std::mutex> guard(lock);
    if (total) {
        *total = totals;
    }
    if (dropped) {
        *dropped = drops;
    }
}

// Counts waiting frames only; captured ones have left the queues. The pointer must not be null.
void RuntimeReceiver::queueDepths(NDIlib_recv_queue_t* depths) const {
    std::lock_guard<std::mutex> guard(lock);
    depths->video_frames = static_cast<int>(videoQueue.size());
    depths->audio_frames = static_cast<int>(audioQueue.size());
    depths->metadata_frames = static_cast<int>(metadataQueue.size());
}

void RuntimeReceiver::setTarget(const std::string& sourceName, const std::string& url) {
    std::lock_guard<std::mutex> guard(lock);
    targetName = sourceName;
    targetUrl = url;
    // A provisional name for info(), the address if no name is given, until setConnected()
    // supplies the source's own. The connected flag does not change here.
    connectedName = sourceName.empty() ? url : sourceName;
}

bool RuntimeReceiver::hasTarget() const {
    std::lock_guard<std::mutex> guard(lock);
    return !targetName.empty() || !targetUrl.empty();
}

bool RuntimeReceiver::matches(const std::string& fullName, const std::string& url) const {
    std::lock_guard<std::mutex> guard(lock);
    // The name decides when one is given; the address only stands in for a missing name.
    if (!targetName.empty()) {
        return targetName == fullName;
    }
    // Without any target nothing matches, not even a source whose address is empty.
    return !targetUrl.empty() && targetUrl == url;
}

void RuntimeReceiver::setConnected(bool isConnected, const std::string& sourceName) {
    std::lock_guard<std::mutex> guard(lock);
    connected = isConnected;
    // On disconnecting, the last name is kept, so info() can still show it.
    if (isConnected) {
        connectedName = sourceName;
    }
}

bool RuntimeReceiver::isConnected() const {
    std::lock_guard<std::mutex> guard(lock);
    return connected;
}

void RuntimeReceiver::setTally(const NDIlib_tally_t& tally) {
    std::lock_guard<std::mutex> guard(lock);
    currentTally = tally;
}

NDIlib_tally_t RuntimeReceiver::tally() const {
    std::lock_guard<std::mutex> guard(lock);
    return currentTally;
}

// Ends deliveries and captures but leaves the object usable for info(), which then reports it as
// not alive.
void RuntimeReceiver::shutDown() {
    {
        std::lock_guard<std::mutex> guard(lock);
        destroyed = true;
        connected = false;
        // Recorded at this moment because later frees find the lists empty and count as bad.
        // resetCounters() leaves this value alone.
        outstandingAtDestroy = counters.outstanding();
        videoQueue.clear();
        audioQueue.clear();
        metadataQueue.clear();
        pendingTypes.clear();
        // A caller still reading a frame after destroying its receiver reads freed memory.
        capturedVideo.clear();
        capturedAudio.clear();
        capturedMetadata.clear();
        spareVideo.clear();
        spareAudio.clear();
    }
    // Waiting captures wake, see the destroyed flag and return no frame.
    arrived.notify_all();
}

// Takes a consistent copy under one lock. The instance, by which the test controls look receivers
// up, is not filled in here.
ndi_runtime_test::ReceiverInfo RuntimeReceiver::info() const {
    std::lock_guard<std::mutex> guard(lock);
    ndi_runtime_test::ReceiverInfo result;
    result.id = receiverId;
    result.alive = !destroyed;
    result.name = name;
    result.colorFormat = format;
    result.bandwidth = band;
    result.allowVideoFields = allowFields;
    result.connected = connected;
    result.connectedName = connectedName;
    result.tally = currentTally;
    result.counters = counters;
    result.outstandingAtDestroy = outstandingAtDestroy;
    return result;
}

void RuntimeReceiver::resetCounters() {
    std::lock_guard<std::mutex> guard(lock);
    // Frames still held stay owed: they will be freed after the reset.
    counters = ndi_runtime_test::ReceiverCounters();
    // With two video frames still held, captured restarts at 2 and freed at 0, so freeing both
    // brings the two counts level again. Queued frames stay queued and count as captured once they
    // are taken.
    counters.video.captured = static_cast<int64_t>(capturedVideo.size());
    counters.audio.captured = static_cast<int64_t>(capturedAudio.size());
    counters.metadata.captured = static_cast<int64_t>(capturedMetadata.size());
    totals = NDIlib_recv_performance_t();
    drops = NDIlib_recv_performance_t();
}

}  // namespace ndi_runtime
