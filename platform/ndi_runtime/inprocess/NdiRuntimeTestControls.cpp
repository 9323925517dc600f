/*
 * Lets tests steer and observe the in-process runtime. The controls reach it through the
 * RuntimeState that state() returns, so this code keeps no data of its own. The functions that
 * inject a frame look up a receiver by its handle, pack a copy of the caller's data into a
 * delivery and push it into that receiver's queue, where a capture picks it up. The queries return
 * their lists by value, and the lookups of a single receiver or sender search those lists.
 */
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

#include <cstring>

#include "platform/ndi_runtime/inprocess/FrameConversion.h"
#include "platform/ndi_runtime/inprocess/RuntimeState.h"

namespace ndi_runtime_test {

namespace {

ndi_runtime::RuntimeState& state() {
    return ndi_runtime::RuntimeState::instance();
}

// Wall-clock time since the clock's epoch in units of 100 ns, so one second counts 10,000,000. It
// stamps injected frames that bring no time of their own.
int64_t now100ns() {
    return std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

void setCpuSupported(bool supported) {
    state().setCpuSupported(supported);
}

void blockEveryCall() {
    state().blockCalls();
}

void setInitializeFails(bool fails) {
    state().setInitializeFails(fails);
}

void failFindCreate(CreateFailure mode) {
    state().setFindCreateFailure(mode);
}

void failRecvCreate(CreateFailure mode) {
    state().setRecvCreateFailure(mode);
}

void failSendCreate(CreateFailure mode) {
    state().setSendCreateFailure(mode);
}

// RuntimeReceiver::push() applies these per kind: with a limit of 3, a fourth waiting frame pushes
// out the oldest, and a limit of zero or less drops each frame of that kind.
void setQueueLimits(int video, int audio, int metadata) {
    ndi_runtime::QueueLimits limits;
    limits.video = video;
    limits.audio = audio;
    limits.metadata = metadata;
    state().setQueueLimits(limits);
}

void reportSourceCount(long long count) {
    state().setReportedSourceCount(count);
}

void injectSource(const char* name, const char* urlAddress) {
    state().injectSource(name, urlAddress);
}

void clearInjectedSources() {
    state().clearInjectedSources();
}

// True means that the handle was found, not that the frame was queued: a receiver already shut
// down ignores it, and the queue limit may drop it.
bool injectVideoFrame(NDIlib_recv_instance_t instance, const NDIlib_video_frame_v2_t& frame) {
    const auto receiver = state().receiver(instance);
    if (!receiver) {
        return false;
    }
    ndi_runtime::VideoDelivery delivery;
    delivery.frame = frame;
    // The copied struct still points at the caller's buffers, which may be gone before the
    // capture. Both pointers are cleared here, and capture() sets them from the delivery's own
    // memory.
    delivery.frame.p_data = nullptr;
    delivery.frame.p_metadata = nullptr;
    if (delivery.frame.timestamp == 0) {
        delivery.frame.timestamp = now100ns();
    }
    // A frame without usable pixels or dimensions is still delivered, just with no pixel memory
    // behind it.
    if (frame.p_data && frame.xres > 0 && frame.yres > 0 && frame.line_stride_in_bytes > 0) {
        const size_t size = ndi_runtime::FrameConversion::dataSize(
            frame.FourCC, frame.line_stride_in_bytes, frame.xres, frame.yres);
        // Memory of its own: injected frames are no steady stream.
        delivery.pixels = ndi_runtime::FramePool::create()->acquire(size);
        // Reads the whole computed size, so the caller's buffer must hold the full stride times
        // height layout of its FourCC.
        std::memcpy(delivery.pixels.data(), frame.p_data, size);
    }
    // Kept apart from the text so that a null and an empty string stay different: capture()
    // returns a null pointer for the first and a pointer to "" for the second.
    delivery.hasMetadata = frame.p_metadata != nullptr;
    delivery.metadata = frame.p_metadata ? frame.p_metadata : "";
    receiver->deliverVideo(std::move(delivery));
    return true;
}

bool injectAudioFrame(NDIlib_recv_instance_t instance, const NDIlib_audio_frame_v2_t& frame) {
    const auto receiver = state().receiver(instance);
    if (!receiver) {
        return false;
    }
    ndi_runtime::AudioDelivery delivery;
    delivery.sampleRate = frame.sample_rate;
    delivery.channels = frame.no_channels;
    delivery.samples = frame.no_samples;
    delivery.timecode = frame.timecode;
    delivery.timestamp = frame.timestamp != 0 ? frame.timestamp : now100ns();
    if (frame.p_data && frame.no_channels > 0 && frame.no_samples > 0) {
        const size_t plane = static_cast<size_t>(frame.no_samples) * sizeof(float);
        // A stride of zero or less means that the channels follow each other without gaps.
        const size_t stride = frame.channel_stride_in_bytes > 0
                                  ? static_cast<size_t>(frame.channel_stride_in_bytes)
                                  : plane;
        delivery.data = ndi_runtime::FramePool::create()->acquire(
            plane * static_cast<size_t>(frame.no_channels));
        const auto* src = reinterpret_cast<const uint8_t*>(frame.p_data);
        // Packs the channels tightly, because capture() reports a stride of exactly one plane.
        // With 480 samples and a source stride of 2048, a plane is 1920 bytes: channel 1 is read
        // at byte 2048 and written at byte 1920.
        for (int c = 0; c < frame.no_channels; ++c) {
            std::memcpy(delivery.data.data() + plane * c, src + stride * c, plane);
        }
    }
    delivery.hasMetadata = frame.p_metadata != nullptr;
    delivery.metadata = frame.p_metadata ? frame.p_metadata : "";
    receiver->deliverAudio(std::move(delivery));
    return true;
}

bool injectMetadataFrame(NDIlib_recv_instance_t instance, const char* text) {
    const auto receiver = state().receiver(instance);
    if (!receiver) {
        return false;
    }
    ndi_runtime::MetadataDelivery delivery;
    // A null text arrives as a null pointer with length 0, while an empty one arrives as a lone
    // terminator with length 1.
    delivery.isNull = text == nullptr;
    delivery.text = text ? text : "";
    delivery.timecode = now100ns();
    receiver->deliverMetadata(std::move(delivery));
    return true;
}

bool injectUnterminatedMetadataFrame(NDIlib_recv_instance_t instance, const char* bytes,
                                     int length) {
    const auto receiver = state().receiver(instance);
    if (!receiver || bytes == nullptr || length <= 0) {
        return false;
    }
    ndi_runtime::MetadataDelivery delivery;
    delivery.unterminated = true;
    // Exactly these bytes are kept and no terminator is added: "abc" with length 3 is captured
    // with length 3, where injectMetadataFrame() would give 4.
    delivery.bytes.assign(bytes, bytes + length);
    delivery.timecode = now100ns();
    receiver->deliverMetadata(std::move(delivery));
    return true;
}

bool injectFrameType(NDIlib_recv_instance_t instance, NDIlib_frame_type_e type) {
    const auto receiver = state().receiver(instance);
    if (!receiver) {
        return false;
    }
    // The type waits in a list of its own, and capture() returns it ahead of queued frames without
    // filling in a frame struct.
    receiver->deliverFrameType(type);
    return true;
}

std::vector<ReceiverInfo> receivers() {
    return state().receiverInfos();
}

std::vector<SenderInfo> senders() {
    return state().senderInfos();
}

std::vector<FinderInfo> finders() {
    return state().finderInfos();
}

ReceiverInfo receiverInfo(NDIlib_recv_instance_t instance) {
    for (auto& info : receivers()) {
        // A null handle finds nothing, even if an entry has a null instance; the caller then gets
        // a default ReceiverInfo.
        if (info.instance == instance && instance != nullptr) {
            return info;
        }
    }
    return ReceiverInfo();
}

SenderInfo senderInfo(NDIlib_send_instance_t instance) {
    for (auto& info : senders()) {
        if (info.instance == instance && instance != nullptr) {
            return info;
        }
    }
    return SenderInfo();
}

bool findSender(const std::string& name, SenderInfo* out) {
    const auto all = senders();
    // Searched from the back, so among living senders of the same name the one listed last wins.
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        if (it->alive && it->name == name) {
            // With a null out this only tests for existence. When nothing is found, *out keeps its
            // old value.
            if (out) {
                *out = *it;
            }
            return true;
        }
    }
    return false;
}

int64_t strayFrees() {
    return state().strayFrees();
}

LibraryState libraryState() {
    return state().libraryState();
}

std::string machineName() {
    return state().machineName();
}

void setRecording(bool on) {
    state().setRecording(on);
}

bool isRecording() {
    return state().isRecording();
}

std::vector<JournalEntry> journal() {
    return state().journal().entries();
}

std::vector<JournalEntry> journal(const std::string& function) {
    return state().journal().entries(function);
}

void clearJournal() {
    state().journal().clear();
}

void reset() {
    state().reset();
}

}  // namespace ndi_runtime_test
