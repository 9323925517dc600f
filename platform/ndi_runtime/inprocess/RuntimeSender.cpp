#include "platform/ndi_runtime/inprocess/RuntimeSender.h"

#include <algorithm>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/ndi_runtime/inprocess/AudioConversion.h"
#include "platform/ndi_runtime/inprocess/FrameConversion.h"
#include "platform/ndi_runtime/inprocess/WaitFor.h"

namespace ndi_runtime {

namespace {

// Time in 100 ns units since the Unix epoch, as timecodes and timestamps are given.
int64_t now100ns() {
    return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads one byte per row and the last byte, so that memory released too early is noticed. With a
// stride of 100 and a size of 1000 it reads offsets 0, 100 and so on to 900, then 999. The stride
// must be above zero, or the loop would not advance, and so must the size.
void touch(const NDIlib_video_frame_v2_t& frame) {
    const size_t size =
        FrameConversion::dataSize(frame.FourCC, frame.line_stride_in_bytes, frame.xres, frame.yres);
    // Reads through a volatile pointer may not be optimised away, although the sum is thrown away.
    const volatile uint8_t* p = frame.p_data;
    uint8_t sum = 0;
    for (size_t offset = 0; offset < size;
         offset += static_cast<size_t>(frame.line_stride_in_bytes)) {
        sum = static_cast<uint8_t>(sum + p[offset]);
    }
    sum = static_cast<uint8_t>(sum + p[size - 1]);
    static_cast<void>(sum);
}

// Replaces the marker value with the time of sending; a timecode set by the caller passes
// unchanged.
int64_t resolveTimecode(int64_t timecode, int64_t now) {
    return timecode == NDIlib_send_timecode_synthesize ? now : timecode;
}

// A delivery of `frame`'s format, of either sent audio version, carrying planar `data`.
template <typename Frame>
AudioDelivery audioDelivery(const Frame& frame, FramePool::Lease data) {
    // Timestamp and metadata are not filled in here: deliverAudio sets the first, and the planar
    // sendAudio the second.
    AudioDelivery delivery;
    delivery.sampleRate = frame.sample_rate;
    delivery.channels = frame.no_channels;
    delivery.samples = frame.no_samples;
    delivery.timecode = frame.timecode;
    delivery.data = std::move(data);
    return delivery;
}

}  // namespace

RuntimeSender::RuntimeSender(uint64_t id, const NDIlib_send_create_t& settings,
                             std::string fullName, std::string url)
    : senderId(id),
      ndiName(settings.p_ndi_name ? settings.p_ndi_name : ""),
      groupList(settings.p_groups ? settings.p_groups : ""),
      clockVideo(settings.clock_video),
      clockAudio(settings.clock_audio),
      ndiFullName(std::move(fullName)),
      urlAddress(std::move(url)) {
    // The record points into this object's own strings, so it is valid for as long as the object
    // lives and those strings are not changed.
    sourceRecord.p_ndi_name = ndiFullName.c_str();
    sourceRecord.p_url_address = urlAddress.c_str();
}

void RuntimeSender::addConnection(const std::shared_ptr<RuntimeReceiver>& receiver) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (destroyed) {
            return;
        }
        // The receiver's present tally is taken along, so one that was set before connecting
        // counts straight away. This takes the receiver's lock inside the sender's, so code
        // holding a receiver's lock must not call into the sender.
        connected.push_back({receiver, receiver->tally()});
        recomputeTally();
    }
    changed.notify_all();
}

void RuntimeSender::removeConnection(const RuntimeReceiver* receiver) {
    {
        std::lock_guard<std::mutex> guard(lock);
        connected.erase(std::remove_if(connected.begin(), connected.end(),
                                       [receiver](const Connection& c) {
                                           return c.receiver.get() == receiver;
                                       }),
                        connected.end());
        // A receiver that leaves may have been the one keeping the sender on program or preview,
        // so the combined tally is worked out again.
        recomputeTally();
    }
    changed.notify_all();
}

std::vector<std::shared_ptr<RuntimeReceiver>> RuntimeSender::connections() const {
    std::vector<std::shared_ptr<RuntimeReceiver>> result;
    copyConnections(result);
    return result;
}

// Copies the shared pointers, so frames can be delivered without holding `lock` and a receiver
// stays alive even if it is disconnected meanwhile. Reusing the caller's vector keeps its capacity
// between frames.
void RuntimeSender::copyConnections(std::vector<std::shared_ptr<RuntimeReceiver>>& targets) const {
    targets.clear();
    std::lock_guard<std::mutex> guard(lock);
    for (const auto& c : connected) {
        targets.push_back(c.receiver);
    }
}

// Gives the current number of connections whether or not the wait timed out. After disconnectAll
// it returns 0 without waiting.
int RuntimeSender::waitForConnections(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    waitFor(changed, guard, timeoutMs, [this] { return destroyed || !connected.empty(); });
    return static_cast<int>(connected.size());
}

// A receiver that is not connected changes nothing. For a connected one, `tallyUpdates` rises even
// when the same tally is sent again, unlike `tallyGeneration`.
void RuntimeSender::updateTally(const RuntimeReceiver* receiver, const NDIlib_tally_t& tally) {
    {
        std::lock_guard<std::mutex> guard(lock);
        for (auto& c : connected) {
            if (c.receiver.get() == receiver) {
                c.tally = tally;
                lastTally = tally;
                ++tallyUpdates;
            }
        }
        recomputeTally();
    }
    changed.notify_all();
}

// Needs `lock` held. The sender is on program or preview if at least one receiver says so: with
// one on program and another on preview, both are set. When the first leaves, program clears and
// the generation goes up by one, which is what waitForTally looks for.
void RuntimeSender::recomputeTally() {
    NDIlib_tally_t combined;
    for (const auto& c : connected) {
        combined.on_program = combined.on_program || c.tally.on_program;
        combined.on_preview = combined.on_preview || c.tally.on_preview;
    }
    if (combined.on_program != combinedTally.on_program ||
        combined.on_preview != combinedTally.on_preview) {
        combinedTally = combined;
        ++tallyGeneration;
    }
}

// Reports a change since the previous call, including one that happened between calls, in which
// case it returns without waiting. Several changes in between are reported as one, with the latest
// state. `tallySeen` belongs to the sender, so of two threads waiting here, one change satisfies
// the first to get the lock.
bool RuntimeSender::waitForTally(NDIlib_tally_t* tally, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    const auto due = [this] { return destroyed || tallyGeneration != tallySeen; };
    const bool changedInTime = waitFor(changed, guard, timeoutMs, due);
    tallySeen = tallyGeneration;
    // The current tally is written even after a timeout, so the caller can use it whatever the
    // result.
    if (tally) {
        *tally = combinedTally;
    }
    return changedInTime && !destroyed;
}

// Stores the text twice for two readers: a shortened copy in the log that info returns, if
// `recording` is set, and the full text in the queue that captureMetadata drains. Both are bounded
// and lose their oldest entry first.
void RuntimeSender::receiveMetadata(const std::string& text, bool recording) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (recording) {
            receivedLog.push_back(text.substr(0, MaxLoggedMetadataBytes));
            if (receivedLog.size() > MaxLoggedMetadata) {
                receivedLog.pop_front();
            }
        }
        receivedQueue.push_back(text);
        if (receivedQueue.size() > MaxReceivedMetadata) {
            receivedQueue.pop_front();
        }
    }
    changed.notify_all();
}

// Moves the oldest text to `receivedCaptured`, which owns it until freeMetadata or disconnectAll.
// `frame` must not be null.
NDIlib_frame_type_e RuntimeSender::captureMetadata(NDIlib_metadata_frame_t* frame,
                                                   uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    waitFor(changed, guard, timeoutMs, [this] { return destroyed || !receivedQueue.empty(); });
    if (destroyed || receivedQueue.empty()) {
        return NDIlib_frame_type_none;
    }
    receivedCaptured.push_back(std::move(receivedQueue.front()));
    receivedQueue.pop_front();
    std::string& held = receivedCaptured.back();
    frame->p_data = &held[0];
    // The length includes the terminating zero, so a text of 10 characters gives 11.
    frame->length = static_cast<int>(held.size()) + 1;
    // This is the time of capture, not the time at which the text arrived.
    frame->timecode = now100ns();
    return NDIlib_frame_type_metadata;
}

// Finds the text by the address captureMetadata handed out. False means that no captured text has
// this address, as happens on a second free.
bool RuntimeSender::freeMetadata(const NDIlib_metadata_frame_t* frame) {
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = receivedCaptured.begin(); it != receivedCaptured.end(); ++it) {
        if (it->c_str() == frame->p_data) {
            receivedCaptured.erase(it);
            return true;
        }
    }
    return false;
}

void RuntimeSender::clearConnectionMetadata() {
    std::lock_guard<std::mutex> guard(lock);
    connectionTexts.clear();
}

void RuntimeSender::addConnectionMetadata(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    connectionTexts.push_back(text);
}

// Returns a copy, so the caller can go through the texts without holding `lock`.
std::vector<std::string> RuntimeSender::connectionMetadata() const {
    std::lock_guard<std::mutex> guard(lock);
    return connectionTexts;
}

RuntimeSender::Clock::duration RuntimeSender::pacingPeriod(double periodSeconds) {
    // A nonsense rate (1 frame in 1000 s) must not stall the caller for longer than this.
    periodSeconds = std::min(periodSeconds, MaxPacingPeriod);
    return std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(periodSeconds));
}

void RuntimeSender::pace(Clock::time_point& due, double periodSeconds, bool earlyByAPeriod) {
    const auto period = pacingPeriod(periodSeconds);
    const auto now = Clock::now();
    // `due` is this frame's slot. A pause earns no credit: the schedule starts again now.
    // Frames that their source already paces keep it through a hold-up (the source's jitter,
    // or this sender's own delay): started again at each late frame, it would drift later
    // until every frame on its source's time waited most of a period, the ones held up
    // queued behind them for good.
    const auto catchUp =
        earlyByAPeriod ? std::max(period, std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(MaxCatchUpSeconds)))
                       : Clock::duration::zero();
    if (due < now - catchUp) {
        due = now;
        if (earlyByAPeriod) {
            ownTimeSince = now;
            ownTimeFrames = 0;
        }
    } else if (earlyByAPeriod) {
        // A frame its source paces comes a while after the send before returned; a source
        // faster than the rate has its next frame waiting by then.
        if (now - lastVideoReturn < period / 16) {
            ownTimeSince = now;
            ownTimeFrames = 0;
        } else {
            ++ownTimeFrames;
        }
        // Such frames for a while, at the rate but for one frame and one frame's lateness:
        // the schedule is dropped, and the frame goes now.
        const auto run = now - ownTimeSince;
        const bool atTheRate = run >= std::chrono::duration<double>(ForgivenAfterSeconds) &&
                               run >= period * (ownTimeFrames - 2);
        if (atTheRate && due - period > now) {
            due = now;
            ownTimeSince = now;
            ownTimeFrames = 0;
        }
    }
    // Such frames come a little early after a late one; one period of leeway lets them
    // through while the average stays at the rate.
    const Clock::time_point earliest = earlyByAPeriod ? due - period : due;
    if (earliest > now) {
        // Destroying the instance ends the wait, however long the period. The clock is
        // looked at again after each wake: some platforms wake a little early.
        std::unique_lock<std::mutex> guard(lock);
        while (!destroyed && Clock::now() < earliest) {
            changed.wait_until(guard, earliest);
        }
    }
    due += period;
}

bool RuntimeSender::sendVideo(const NDIlib_video_frame_v2_t* frame, bool async) {
    std::lock_guard<std::mutex> sending(videoLock);
    struct Returned {
        Clock::time_point& at;
        ~Returned() { at = Clock::now(); }
    } returned{lastVideoReturn};
    // The frame held from the last asynchronous send is let go now; it is read once more,
    // so that a caller who freed its memory before this call is caught.
    if (asyncHeld) {
        asyncHeld = false;
        touch(asyncFrame);
        endLoan();
    }
    if (frame && frame->p_data && frame->xres > 0 && frame->yres > 0 && clockVideo &&
        frame->frame_rate_N > 0 && frame->frame_rate_D > 0) {
        const double periodSeconds =
            static_cast<double>(frame->frame_rate_D) / static_cast<double>(frame->frame_rate_N);
        // A new rate takes effect at this frame: its slot is one new period after the last
        // frame's, not the old rate's next slot (after 0.1 fps, 10 s away).
        const auto period = pacingPeriod(periodSeconds);
        if (videoPeriod != Clock::duration::zero() && period != videoPeriod) {
            nextVideoDue += period - videoPeriod;
        }
        videoPeriod = period;
        pace(nextVideoDue, periodSeconds, true);
    }
    if (frame == nullptr) {
        return true;
    }
    if (frame->p_data == nullptr || frame->xres <= 0 || frame->yres <= 0 ||
        frame->line_stride_in_bytes < 0) {
        return false;
    }
    // Asynchronous frames reach the receivers at once as well: nobody waits for the next send.
    NDIlib_video_frame_v2_t sent = *frame;
    if (sent.line_stride_in_bytes == 0) {
        sent.line_stride_in_bytes = FrameConversion::defaultStride(sent.FourCC, sent.xres);
    }
    deliverVideo(sent, async);
    if (async) {
        asyncFrame = sent;
        asyncHeld = true;
    }
    return true;
}

void RuntimeSender::endLoan() {
    if (loan && !videoMemory->reclaim(loan, MaxLoanWait)) {
        std::lock_guard<std::mutex> guard(lock);
        ++loansOverdue;
    }
}

void RuntimeSender::deliverVideo(const NDIlib_video_frame_v2_t& sent, bool lend) {
    NDIlib_video_frame_v2_t frame = sent;
    if (frame.line_stride_in_bytes == 0) {
        frame.line_stride_in_bytes = FrameConversion::defaultStride(frame.FourCC, frame.xres);
    }
    const int64_t now = now100ns();
    frame.timecode = resolveTimecode(frame.timecode, now);
    frame.timestamp = now;
    const bool hasMetadata = frame.p_metadata != nullptr;

    // One conversion per delivered format, shared by the receivers that asked for it. The
    // storage of both lists is kept from frame to frame.
    copyConnections(videoTargets);
    conversions.clear();
    for (const auto& receiver : videoTargets) {
        if (!receiver->wantsVideo()) {
            continue;
        }
        const NDIlib_FourCC_video_type_e target =
            FrameConversion::deliveredFourCC(receiver->colorFormat(), frame.FourCC);
        auto it = std::find_if(conversions.begin(), conversions.end(),
                               [target](const auto& d) { return d.first == target; });
        if (it == conversions.end()) {
            if (lend && FrameConversion::deliversAsSent(frame.FourCC, target)) {
                // The caller keeps an asynchronous frame unchanged until its next send: the
                // receivers read it in place instead of a copy.
                FrameConversion::Converted lent;
                lent.pixels = videoMemory->lend(
                    frame.p_data,
                    FrameConversion::dataSize(frame.FourCC, frame.line_stride_in_bytes, frame.xres,
                                              frame.yres));
                lent.lineStride = frame.line_stride_in_bytes;
                loan = lent.pixels;
                conversions.emplace_back(target, std::move(lent));
            } else {
                conversions.emplace_back(target,
                                         FrameConversion::convert(frame, target, *videoMemory));
            }
            it = conversions.end() - 1;
        }
        VideoDelivery delivery;
        delivery.frame = frame;
        delivery.frame.FourCC = target;
        delivery.frame.line_stride_in_bytes = it->second.lineStride;
        delivery.frame.p_data = nullptr;
        delivery.frame.p_metadata = nullptr;
        delivery.pixels = it->second.pixels;
        delivery.hasMetadata = hasMetadata;
        if (hasMetadata) {
            delivery.metadata = frame.p_metadata;
        }
        receiver->deliverVideo(std::move(delivery));
    }
    if (conversions.empty()) {
        // Nobody took the pixels: still touch them, so a caller who released them early is
        // caught the same way.
        touch(frame);
    }
    // The receivers hold what they were given; the sender keeps nothing of this frame.
    conversions.clear();
    videoTargets.clear();

    std::lock_guard<std::mutex> guard(lock);
    ++videoSent;
    lastVideo.xres = frame.xres;
    lastVideo.yres = frame.yres;
    lastVideo.FourCC = frame.FourCC;
    lastVideo.frame_rate_N = frame.frame_rate_N;
    lastVideo.frame_rate_D = frame.frame_rate_D;
    lastVideo.picture_aspect_ratio = frame.picture_aspect_ratio;
    lastVideo.frame_format_type = frame.frame_format_type;
    lastVideo.line_stride_in_bytes = frame.line_stride_in_bytes;
    if (hasMetadata) {
        lastVideo.metadata = frame.p_metadata;
    } else {
        lastVideo.metadata.clear();
    }
}

bool RuntimeSender::sendAudio(const NDIlib_audio_frame_v2_t& frame) {
    if (frame.p_data == nullptr || frame.no_channels <= 0 || frame.no_samples <= 0 ||
        frame.sample_rate <= 0 || frame.channel_stride_in_bytes < 0) {
        return false;
    }
    const size_t plane = static_cast<size_t>(frame.no_samples) * sizeof(float);
    // A stride of zero means tightly packed planes. With 1600 samples a plane has 6400 bytes;
    // given a stride of 8192, the second plane is read from offset 8192 and written at 6400, which
    // is the layout capture reports.
    const size_t stride = frame.channel_stride_in_bytes == 0
                              ? plane
                              : static_cast<size_t>(frame.channel_stride_in_bytes);
    FramePool::Lease data = audioMemory->acquire(plane * static_cast<size_t>(frame.no_channels));
    const auto* src = reinterpret_cast<const uint8_t*>(frame.p_data);
    for (int c = 0; c < frame.no_channels; ++c) {
        std::memcpy(data.data() + plane * c, src + stride * c, plane);
    }
    AudioDelivery delivery = audioDelivery(frame, std::move(data));
    delivery.hasMetadata = frame.p_metadata != nullptr;
    delivery.metadata = frame.p_metadata ? frame.p_metadata : "";
    deliverAudio(std::move(delivery));
    return true;
}

bool RuntimeSender::sendAudio(const NDIlib_audio_frame_interleaved_16s_t& frame) {
    if (frame.p_data == nullptr || frame.no_channels <= 0 || frame.no_samples <= 0 ||
        frame.sample_rate <= 0) {
        return false;
    }
    // Sized for the result: each 16-bit sample becomes a 4-byte float, so 1600 samples in 2
    // channels need 12800 bytes.
    FramePool::Lease data =
        audioMemory->acquire(static_cast<size_t>(frame.no_samples) *
                             static_cast<size_t>(frame.no_channels) * sizeof(float));
    AudioConversion::interleaved16ToPlanarFloat(
        frame.p_data, frame.no_channels, frame.no_samples, frame.reference_level,
        reinterpret_cast<float*>(data.data()), frame.no_samples);
    AudioDelivery delivery = audioDelivery(frame, std::move(data));
    {
        std::lock_guard<std::mutex> guard(lock);
        // The delivery has no field for the reference level, so it is recorded here and not in
        // deliverAudio with the rest.
        lastAudio.reference_level = frame.reference_level;
    }
    deliverAudio(std::move(delivery));
    return true;
}

// Both audio sends end here. Having its own lock, audio waiting for its slot does not hold up
// video, and the other way round.
void RuntimeSender::deliverAudio(AudioDelivery frame) {
    std::lock_guard<std::mutex> sending(audioLock);
    if (clockAudio) {
        // A frame lasts samples divided by rate: 1600 at 48000 Hz are about 33.3 ms. Audio gets no
        // early leeway, and a late frame restarts the schedule.
        pace(nextAudioDue, static_cast<double>(frame.samples) / frame.sampleRate, false);
    }
    const int64_t now = now100ns();
    frame.timecode = resolveTimecode(frame.timecode, now);
    frame.timestamp = now;
    copyConnections(audioTargets);
    for (const auto& receiver : audioTargets) {
        if (receiver->wantsAudio()) {
            // Passed on without a move, since the next receiver and the record below still need
            // the frame.
            receiver->deliverAudio(frame);
        }
    }
    audioTargets.clear();
    std::lock_guard<std::mutex> guard(lock);
    ++audioSent;
    lastAudio.sample_rate = frame.sampleRate;
    lastAudio.no_channels = frame.channels;
    lastAudio.no_samples = frame.samples;
}

void RuntimeSender::sendMetadata(const MetadataDelivery& frame) {
    MetadataDelivery delivery = frame;
    delivery.timecode = resolveTimecode(delivery.timecode, now100ns());
    // Uses a fresh list and not the reused target vectors, because those are protected by the
    // video and audio locks, neither of which is held here.
    for (const auto& receiver : connections()) {
        receiver->deliverMetadata(delivery);
    }
    std::lock_guard<std::mutex> guard(lock);
    ++metadataSent;
}

// Sends to one given receiver, whether or not it is in the connection list, and leaves
// `metadataSent` alone.
void RuntimeSender::sendMetadataTo(RuntimeReceiver& receiver, MetadataDelivery frame) const {
    frame.timecode = resolveTimecode(frame.timecode, now100ns());
    receiver.deliverMetadata(std::move(frame));
}

// Once `destroyed` is set, addConnection takes no more receivers. Metadata pointers handed out by
// captureMetadata end here, as their strings are cleared. No send lock is needed, so this can run
// while a send waits for its slot.
void RuntimeSender::disconnectAll() {
    {
        std::lock_guard<std::mutex> guard(lock);
        destroyed = true;
        connected.clear();
        recomputeTally();
        receivedQueue.clear();
        receivedCaptured.clear();
    }
    changed.notify_all();
}

void RuntimeSender::shutDown() {
    disconnectAll();
    // A frame still held asynchronously is dropped unread; receivers reading it are waited
    // for, and those that still hold it get a copy.
    std::lock_guard<std::mutex> sending(videoLock);
    asyncHeld = false;
    endLoan();
}

ndi_runtime_test::SenderInfo RuntimeSender::info() const {
    std::lock_guard<std::mutex> guard(lock);
    ndi_runtime_test::SenderInfo result;
    result.id = senderId;
    result.alive = !destroyed;
    result.name = ndiName;
    result.fullName = ndiFullName;
    result.urlAddress = urlAddress;
    result.groups = groupList;
    result.clockVideo = clockVideo;
    result.clockAudio = clockAudio;
    result.connections = static_cast<int>(connected.size());
    result.tally = combinedTally;
    result.lastTally = lastTally;
    result.tallyUpdates = tallyUpdates;
    result.connectionMetadata = connectionTexts;
    result.receivedMetadata.assign(receivedLog.begin(), receivedLog.end());
    result.videoFramesSent = videoSent;
    result.loansOverdue = loansOverdue;
    result.audioFramesSent = audioSent;
    result.metadataFramesSent = metadataSent;
    result.lastVideo = lastVideo;
    result.lastAudio = lastAudio;
    return result;
}

void RuntimeSender::clearMetadataLog() {
    std::lock_guard<std::mutex> guard(lock);
    receivedLog.clear();
}

void RuntimeSender::resetCounters() {
    std::lock_guard<std::mutex> guard(lock);
    receivedLog.clear();
    tallyUpdates = 0;
    videoSent = 0;
    loansOverdue = 0;
    audioSent = 0;
    metadataSent = 0;
}

}  // namespace ndi_runtime
