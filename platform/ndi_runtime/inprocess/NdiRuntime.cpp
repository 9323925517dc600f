// The NDIlib_* entry points: argument checks and the journal, then the runtime state.
#include "platform/ndi_runtime/NdiRuntime.h"

#include <cstring>
#include <string>

#include "platform/ndi_runtime/inprocess/AudioConversion.h"
#include "platform/ndi_runtime/inprocess/RuntimeState.h"

using ndi_runtime::CallJournal;
using ndi_runtime::RuntimeState;

namespace {

// The way to the runtime state without the wait that journal() makes first. The journal lambdas
// and the work after them use it, so that building an entry's text does not pass through
// waitIfBlocked() a second time.
RuntimeState& state() {
    return RuntimeState::instance();
}

// Every entry point starts here.
CallJournal& journal() {
    RuntimeState& runtime = RuntimeState::instance();
    // The wait comes before the journal is handed out, so a call held back has opened no entry
    // yet. As journal() is called again to close an entry, a call that reports a result passes
    // through the wait at its end too.
    runtime.waitIfBlocked();
    return runtime.journal();
}

// The synthesize value is a marker that asks for a timecode to be made up, not a time, so the
// journal gets a word in place of a huge number.
std::string timecodeText(int64_t timecode) {
    return timecode == NDIlib_send_timecode_synthesize ? "synthesize" : std::to_string(timecode);
}

// A metadata frame's text: up to its length (which counts the terminating zero) or its zero.
bool metadataText(const NDIlib_metadata_frame_t* frame, std::string* text) {
    // Returns before `text` is touched, so a caller has to look at the result and not at whether
    // the text is empty.
    if (frame == nullptr || frame->p_data == nullptr) {
        return false;
    }
    // strnlen() stops at the first zero or at the length, whichever comes first: "hello" with its
    // zero and length 6 gives five characters, and length 3 gives "hel". With a zero or negative
    // length there is no bound to go by, and the data must end in a zero.
    if (frame->length > 0) {
        *text =
            std::string(frame->p_data, strnlen(frame->p_data, static_cast<size_t>(frame->length)));
    } else {
        *text = frame->p_data;
    }
    // True for an empty text as well: only a null frame or null data counts as having no text, so
    // an empty string is still passed on by the callers.
    return true;
}

// The frame's part of a journal line, for every call that takes a metadata frame to send. A frame
// with null data still gets its length and timecode written, after "text=null".
std::string metadataArguments(const NDIlib_metadata_frame_t* frame) {
    if (frame == nullptr) {
        return "frame=null";
    }
    // The text as the call reads it: never past the given length.
    std::string text;
    // The condition of ?: is evaluated in full before the chosen branch, so metadataText() has
    // filled `text` by the time quoted() reads it.
    return "text=" + (metadataText(frame, &text) ? CallJournal::quoted(text) : "null") +
           " length=" + std::to_string(frame->length) +
           " timecode=" + timecodeText(frame->timecode);
}

// The name of a frame type as the capturing calls journal it. A value with no case here is written
// as its number, so it can still be told apart in the journal.
std::string frameTypeText(NDIlib_frame_type_e type) {
    switch (type) {
        case NDIlib_frame_type_none:
            return "none";
        case NDIlib_frame_type_video:
            return "video";
        case NDIlib_frame_type_audio:
            return "audio";
        case NDIlib_frame_type_metadata:
            return "metadata";
        case NDIlib_frame_type_error:
            return "error";
        case NDIlib_frame_type_status_change:
            return "status_change";
        default:
            return std::to_string(static_cast<int>(type));
    }
}

// Falls back to the number like frameTypeText(): the format comes from the caller's record and can
// hold a value outside the enum.
std::string formatText(NDIlib_frame_format_type_e format) {
    switch (format) {
        case NDIlib_frame_format_type_progressive:
            return "progressive";
        case NDIlib_frame_format_type_interleaved:
            return "interleaved";
        case NDIlib_frame_format_type_field_0:
            return "field_0";
        case NDIlib_frame_format_type_field_1:
            return "field_1";
        default:
            return std::to_string(static_cast<int>(format));
    }
}

// Begins without a space, so callers put one after the instance label; audioArguments() brings its
// own. A null frame is handled here because the video calls pass null frames on to the sender.
std::string videoArguments(const NDIlib_video_frame_v2_t* frame) {
    if (frame == nullptr) {
        return "frame=null";
    }
    // The frame rate stays a fraction: 30000/1001 is written so and not rounded to 29.97, which
    // keeps what the caller passed exactly readable.
    return "xres=" + std::to_string(frame->xres) + " yres=" + std::to_string(frame->yres) +
           " fourcc=" + CallJournal::fourCC(frame->FourCC) +
           " frame_rate=" + std::to_string(frame->frame_rate_N) + "/" +
           std::to_string(frame->frame_rate_D) + " format=" + formatText(frame->frame_format_type) +
           " stride=" + std::to_string(frame->line_stride_in_bytes) +
           " metadata=" + CallJournal::text(frame->p_metadata);
}

// The format of either audio frame version, as the sending calls journal it.
template <typename Frame>
std::string audioArguments(const Frame& frame) {
    // The leading space lets callers append this straight to a label. It takes a reference, so the
    // null check, with its " frame=null" text, is left to each caller.
    return " sample_rate=" + std::to_string(frame.sample_rate) +
           " channels=" + std::to_string(frame.no_channels) +
           " samples=" + std::to_string(frame.no_samples);
}

// Copies the format fields between the planar and the interleaved audio record; true
// when there are samples to convert.
template <typename Source, typename Target>
bool copyAudioFormat(const Source& source, Target* target) {
    // The format is written before the sample pointers are looked at, so a target with null p_data
    // still comes back with rate, channels, sample count and timecode filled in. The channel
    // stride and the reference level exist in only one of the two records and are left to the
    // callers.
    target->sample_rate = source.sample_rate;
    target->no_channels = source.no_channels;
    target->no_samples = source.no_samples;
    target->timecode = source.timecode;
    // Both buffers must be the callers' own, as nothing is allocated here. A zero or negative
    // channel or sample count also gives false, which keeps such counts out of the conversion
    // loops and the stride arithmetic.
    return source.p_data != nullptr && target->p_data != nullptr && source.no_channels > 0 &&
           source.no_samples > 0;
}

std::string sourceArguments(const NDIlib_source_t& source) {
    return "source=" + CallJournal::text(source.p_ndi_name) +
           " url=" + CallJournal::text(source.p_url_address);
}

}  // namespace

namespace {

// The common body of both capture versions. At most one of `audio` and `audioV3` is set by its
// callers, and a null record means that the caller does not want that kind of frame.
NDIlib_frame_type_e capture(const char* function, NDIlib_recv_instance_t p_instance,
                            NDIlib_video_frame_v2_t* video, NDIlib_audio_frame_v2_t* audio,
                            NDIlib_audio_frame_v3_t* audioV3, NDIlib_metadata_frame_t* metadata,
                            uint32_t timeout) {
    const bool wantAudio = audio != nullptr || audioV3 != nullptr;
    // Opened before the capture, which may wait up to the timeout, and closed with the frame type
    // afterwards; `entry` ties the two together. The lambdas capture by reference, so they can be
    // run only while this call lasts.
    const uint64_t entry = journal().open(function, [&] {
        return state().label(p_instance) + " video=" + CallJournal::flag(video != nullptr) +
               " audio=" + CallJournal::flag(wantAudio) +
               " metadata=" + CallJournal::flag(metadata != nullptr) +
               " timeout=" + std::to_string(timeout);
    });
    // For an instance that is not known the answer is "none" at once, without waiting out the
    // timeout. A caller that polls in a loop with such a handle is therefore not slowed down by
    // it.
    const auto receiver = state().receiver(p_instance);
    const NDIlib_frame_type_e type =
        receiver ? receiver->capture(video, audio, audioV3, metadata, timeout)
                 : NDIlib_frame_type_none;
    journal().close(entry, [&] { return frameTypeText(type); });
    return type;
}

// Both audio frame versions free the same way; only the record type differs.
template <typename Frame>
void freeAudioFrame(const char* function, NDIlib_recv_instance_t instance, const Frame* frame) {
    // Recorded before the lookup, so a free with an unknown instance or a null frame shows up in
    // the journal too, besides being counted below.
    journal().record(function, [&] { return state().label(instance); });
    const auto receiver = state().receiver(instance);
    if (!receiver) {
        // With no receiver to charge it to, the free is counted for the runtime as a whole; a null
        // frame given to a known receiver is counted on that receiver.
        state().countStrayFree();
    } else if (!frame) {
        receiver->countBadFree();
    } else {
        // Only the sample pointer is passed on, since it is the one thing freeing needs from
        // either record version. The caller must hand back p_data as the capture gave it.
        receiver->freeAudio(frame->p_data);
    }
}

}  // namespace

extern "C" {

// Like the other entry points, this is noexcept: the callers come in through a C interface, and an
// exception leaving the function would end the process through std::terminate.
bool NDIlib_initialize(void) noexcept {
    // The work is done before the journal is asked for, so here the entry is opened and closed in
    // one statement with the result already known. waitIfBlocked() is therefore passed only after
    // initialize() has returned.
    const bool ok = state().initialize();
    journal().close(journal().open("NDIlib_initialize", [] { return ""; }),
                    [&] { return CallJournal::flag(ok); });
    return ok;
}

void NDIlib_destroy(void) noexcept {
    // record() serves calls that have no outcome to report; the ones with a result, or with a
    // refusal worth noting, use open() and close(). The line is written before the state is taken
    // down.
    journal().record("NDIlib_destroy", [] { return ""; });
    state().destroy();
}

const char* NDIlib_version(void) noexcept {
    journal().record("NDIlib_version", [] { return ""; });
    return KorvelBundledRuntimeVersion;
}

bool NDIlib_is_supported_CPU(void) noexcept {
    // Answered first and journaled afterwards, in the same order as NDIlib_initialize.
    const bool ok = state().isCpuSupported();
    journal().close(journal().open("NDIlib_is_supported_CPU", [] { return ""; }),
                    [&] { return CallJournal::flag(ok); });
    return ok;
}

// ---- Finding ----

NDIlib_find_instance_t NDIlib_find_create_v2(
    const NDIlib_find_create_t* p_create_settings) noexcept {
    // Null settings stand for the defaults, and the journal then shows the defaults in use rather
    // than a null. The copy is shallow: the group and address strings still belong to the caller
    // and have to stay valid throughout this call.
    const NDIlib_find_create_t settings =
        p_create_settings ? *p_create_settings : NDIlib_find_create_t();
    const uint64_t entry = journal().open("NDIlib_find_create_v2", [&] {
        return "show_local_sources=" + CallJournal::flag(settings.show_local_sources) +
               " groups=" + CallJournal::text(settings.p_groups) +
               " extra_ips=" + CallJournal::text(settings.p_extra_ips);
    });
    NDIlib_find_instance_t finder = state().createFinder(settings);
    // The new handle's label closes the entry. Later calls write the label of the same handle,
    // which lets a reader of the journal follow one finder from its creation to its end.
    journal().close(entry, [&] { return state().label(finder); });
    return finder;
}

void NDIlib_find_destroy(NDIlib_find_instance_t p_instance) noexcept {
    // The label is asked for while the finder still exists, so this line has to stay ahead of
    // destroyFinder().
    journal().record("NDIlib_find_destroy", [&] { return state().label(p_instance); });
    state().destroyFinder(p_instance);
}

const NDIlib_source_t* NDIlib_find_get_current_sources(NDIlib_find_instance_t p_instance,
                                                       uint32_t* p_no_sources) noexcept {
    const uint64_t entry = journal().open("NDIlib_find_get_current_sources",
                                          [&] { return state().label(p_instance); });
    // Counted into a local because the caller may pass null for its count, while the journal needs
    // the number either way. It starts at 0 so that there is a defined value whatever the lookup
    // does.
    uint32_t count = 0;
    const NDIlib_source_t* sources = state().currentSources(p_instance, &count);
    if (p_no_sources) {
        *p_no_sources = count;
    }
    journal().close(entry, [&] { return std::to_string(count); });
    return sources;
}

bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t p_instance,
                                  uint32_t timeout_in_ms) noexcept {
    // The entry is opened before the call that can block and closed with the answer once it
    // returns, so the wait lies between the two.
    const uint64_t entry = journal().open("NDIlib_find_wait_for_sources", [&] {
        return state().label(p_instance) + " timeout=" + std::to_string(timeout_in_ms);
    });
    const bool changed = state().waitForSources(p_instance, timeout_in_ms);
    journal().close(entry, [&] { return CallJournal::flag(changed); });
    return changed;
}

// ---- Receiving ----

NDIlib_recv_instance_t NDIlib_recv_create_v3(
    const NDIlib_recv_create_v3_t* p_create_settings) noexcept {
    // A shallow copy again: the source's name and address and the receiver's name are the caller's
    // strings, read while this call runs.
    const NDIlib_recv_create_v3_t settings =
        p_create_settings ? *p_create_settings : NDIlib_recv_create_v3_t();
    const uint64_t entry = journal().open("NDIlib_recv_create_v3", [&] {
        // The color format and the bandwidth are written as plain numbers, so a value outside
        // their enums appears just as it was given.
        return sourceArguments(settings.source_to_connect_to) +
               " color_format=" + std::to_string(settings.color_format) +
               " bandwidth=" + std::to_string(settings.bandwidth) +
               " allow_video_fields=" + CallJournal::flag(settings.allow_video_fields) +
               " name=" + CallJournal::text(settings.p_ndi_recv_name);
    });
    NDIlib_recv_instance_t receiver = state().createReceiver(settings);
    journal().close(entry, [&] { return state().label(receiver); });
    return receiver;
}

void NDIlib_recv_destroy(NDIlib_recv_instance_t p_instance) noexcept {
    journal().record("NDIlib_recv_destroy", [&] { return state().label(p_instance); });
    state().destroyReceiver(p_instance);
}

void NDIlib_recv_connect(NDIlib_recv_instance_t p_instance, const NDIlib_source_t* p_src) noexcept {
    // A null source is journaled as "source=null" and then handed to connect() like any other: it
    // is a request in its own right and not an error to be stopped here.
    journal().record("NDIlib_recv_connect", [&] {
        return state().label(p_instance) + " " + (p_src ? sourceArguments(*p_src) : "source=null");
    });
    state().connect(p_instance, p_src);
}

NDIlib_frame_type_e NDIlib_recv_capture_v2(NDIlib_recv_instance_t p_instance,
                                           NDIlib_video_frame_v2_t* p_video_data,
                                           NDIlib_audio_frame_v2_t* p_audio_data,
                                           NDIlib_metadata_frame_t* p_metadata,
                                           uint32_t timeout_in_ms) noexcept {
    // The older audio record goes in the first audio place and null in the second;
    // NDIlib_recv_capture_v3 does the reverse. capture() treats audio as wanted when either is
    // set, so a caller passing null for audio gets none in both versions.
    return capture("NDIlib_recv_capture_v2", p_instance, p_video_data, p_audio_data, nullptr,
                   p_metadata, timeout_in_ms);
}

NDIlib_frame_type_e NDIlib_recv_capture_v3(NDIlib_recv_instance_t p_instance,
                                           NDIlib_video_frame_v2_t* p_video_data,
                                           NDIlib_audio_frame_v3_t* p_audio_data,
                                           NDIlib_metadata_frame_t* p_metadata,
                                           uint32_t timeout_in_ms) noexcept {
    return capture("NDIlib_recv_capture_v3", p_instance, p_video_data, nullptr, p_audio_data,
                   p_metadata, timeout_in_ms);
}

void NDIlib_recv_free_video_v2(NDIlib_recv_instance_t p_instance,
                               const NDIlib_video_frame_v2_t* p_video_data) noexcept {
    journal().record("NDIlib_recv_free_video_v2", [&] { return state().label(p_instance); });
    const auto receiver = state().receiver(p_instance);
    if (!receiver) {
        // The same count as in freeAudioFrame(): without a receiver only the runtime can keep it.
        state().countStrayFree();
        return;
    }
    // Here the whole record is passed on, null included, whereas freeAudioFrame() sorts out a null
    // itself. freeVideo() therefore has to deal with a null record, and so does freeMetadata()
    // below.
    receiver->freeVideo(p_video_data);
}

void NDIlib_recv_free_audio_v2(NDIlib_recv_instance_t p_instance,
                               const NDIlib_audio_frame_v2_t* p_audio_data) noexcept {
    freeAudioFrame("NDIlib_recv_free_audio_v2", p_instance, p_audio_data);
}

void NDIlib_recv_free_audio_v3(NDIlib_recv_instance_t p_instance,
                               const NDIlib_audio_frame_v3_t* p_audio_data) noexcept {
    freeAudioFrame("NDIlib_recv_free_audio_v3", p_instance, p_audio_data);
}

void NDIlib_recv_free_metadata(NDIlib_recv_instance_t p_instance,
                               const NDIlib_metadata_frame_t* p_metadata) noexcept {
    journal().record("NDIlib_recv_free_metadata", [&] { return state().label(p_instance); });
    const auto receiver = state().receiver(p_instance);
    if (!receiver) {
        state().countStrayFree();
        return;
    }
    receiver->freeMetadata(p_metadata);
}

bool NDIlib_recv_send_metadata(NDIlib_recv_instance_t p_instance,
                               const NDIlib_metadata_frame_t* p_metadata) noexcept {
    const uint64_t entry = journal().open("NDIlib_recv_send_metadata", [&] {
        return state().label(p_instance) + " " + metadataArguments(p_metadata);
    });
    std::string text;
    // The order matters: `text` is filled by the first operand, and && runs sendUpstream() only if
    // that succeeded. A frame without text is reported as not sent and never reaches the state.
    const bool sent = metadataText(p_metadata, &text) && state().sendUpstream(p_instance, text);
    journal().close(entry, [&] { return CallJournal::flag(sent); });
    return sent;
}

bool NDIlib_recv_set_tally(NDIlib_recv_instance_t p_instance,
                           const NDIlib_tally_t* p_tally) noexcept {
    const uint64_t entry = journal().open("NDIlib_recv_set_tally", [&] {
        return state().label(p_instance) +
               (p_tally ? " on_program=" + CallJournal::flag(p_tally->on_program) +
                              " on_preview=" + CallJournal::flag(p_tally->on_preview)
                        : std::string(" tally=null"));
    });
    // A null tally gives false before the instance is looked up, and the dereference on the right
    // is reached only for a non-null one.
    const bool ok = p_tally && state().setTally(p_instance, *p_tally);
    journal().close(entry, [&] { return CallJournal::flag(ok); });
    return ok;
}

void NDIlib_recv_get_performance(NDIlib_recv_instance_t p_instance,
                                 NDIlib_recv_performance_t* p_total,
                                 NDIlib_recv_performance_t* p_dropped) noexcept {
    journal().record("NDIlib_recv_get_performance", [&] { return state().label(p_instance); });
    const auto receiver = state().receiver(p_instance);
    // The receiver gets both pointers as they came, either of which may be null. Without a
    // receiver the records that were given are reset to their defaults, so the caller does not go
    // on to read whatever its memory held before.
    if (receiver) {
        receiver->performance(p_total, p_dropped);
        return;
    }
    if (p_total) {
        *p_total = NDIlib_recv_performance_t();
    }
    if (p_dropped) {
        *p_dropped = NDIlib_recv_performance_t();
    }
}

void NDIlib_recv_get_queue(NDIlib_recv_instance_t p_instance,
                           NDIlib_recv_queue_t* p_total) noexcept {
    journal().record("NDIlib_recv_get_queue", [&] { return state().label(p_instance); });
    // Leaving here means that queueDepths() and the reset below can both write through the pointer
    // without a check of their own.
    if (p_total == nullptr) {
        return;
    }
    const auto receiver = state().receiver(p_instance);
    if (receiver) {
        receiver->queueDepths(p_total);
    } else {
        *p_total = NDIlib_recv_queue_t();
    }
}

int NDIlib_recv_get_no_connections(NDIlib_recv_instance_t p_instance) noexcept {
    const uint64_t entry =
        journal().open("NDIlib_recv_get_no_connections", [&] { return state().label(p_instance); });
    // Takes the handle and not a receiver looked up here, so what an unknown instance counts as is
    // decided in the state. The sending counterpart looks its sender up first and answers 0
    // itself.
    const int count = state().connectionCount(p_instance);
    journal().close(entry, [&] { return std::to_string(count); });
    return count;
}

// ---- Sending ----

NDIlib_send_instance_t NDIlib_send_create(const NDIlib_send_create_t* p_create_settings) noexcept {
    // Default settings replace a null pointer, as for finders and receivers; the name and group
    // strings are still the caller's during the call.
    const NDIlib_send_create_t settings =
        p_create_settings ? *p_create_settings : NDIlib_send_create_t();
    const uint64_t entry = journal().open("NDIlib_send_create", [&] {
        return "name=" + CallJournal::text(settings.p_ndi_name) +
               " groups=" + CallJournal::text(settings.p_groups) +
               " clock_video=" + CallJournal::flag(settings.clock_video) +
               " clock_audio=" + CallJournal::flag(settings.clock_audio);
    });
    NDIlib_send_instance_t sender = state().createSender(settings);
    journal().close(entry, [&] { return state().label(sender); });
    return sender;
}

void NDIlib_send_destroy(NDIlib_send_instance_t p_instance) noexcept {
    journal().record("NDIlib_send_destroy", [&] { return state().label(p_instance); });
    state().destroySender(p_instance);
}

void NDIlib_send_send_video_v2(NDIlib_send_instance_t p_instance,
                               const NDIlib_video_frame_v2_t* p_video_data) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_send_video_v2", [&] {
        return state().label(p_instance) + " " + videoArguments(p_video_data);
    });
    const auto sender = state().sender(p_instance);
    // A null frame is nothing to send, but still settles a held asynchronous one.
    if (sender && !sender->sendVideo(p_video_data, false)) {
        // Only a refusal closes the entry. An accepted frame leaves it without a result, and so
        // does an unknown sender, so a line with no result does not prove that the frame went out.
        journal().close(entry, [] { return "rejected"; });
    }
}

void NDIlib_send_send_video_async_v2(NDIlib_send_instance_t p_instance,
                                     const NDIlib_video_frame_v2_t* p_video_data) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_send_video_async_v2", [&] {
        return state().label(p_instance) + " " + videoArguments(p_video_data);
    });
    const auto sender = state().sender(p_instance);
    // `true` marks the frame as asynchronous: the caller must leave the pixels unchanged until its
    // next send, because receivers may be reading them in place as a loan from the FramePool. A
    // null frame is passed on here as well and ends that hold.
    if (sender && !sender->sendVideo(p_video_data, true)) {
        journal().close(entry, [] { return "rejected"; });
    }
}

void NDIlib_send_send_audio_v2(NDIlib_send_instance_t p_instance,
                               const NDIlib_audio_frame_v2_t* p_audio_data) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_send_audio_v2", [&] {
        return state().label(p_instance) +
               (p_audio_data ? audioArguments(*p_audio_data) : std::string(" frame=null"));
    });
    const auto sender = state().sender(p_instance);
    // A null frame is refused here instead of being passed on as for video, since sendAudio()
    // takes a reference and there is no held audio frame to settle. Testing `sender` first keeps
    // an unknown instance from being journaled as "rejected".
    if (sender && !(p_audio_data && sender->sendAudio(*p_audio_data))) {
        journal().close(entry, [] { return "rejected"; });
    }
}

void NDIlib_send_send_metadata(NDIlib_send_instance_t p_instance,
                               const NDIlib_metadata_frame_t* p_metadata) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_send_metadata", [&] {
        return state().label(p_instance) + " " + metadataArguments(p_metadata);
    });
    const auto sender = state().sender(p_instance);
    ndi_runtime::MetadataDelivery frame;
    // The text goes straight into the delivery, and is not copied at all when there is no sender.
    if (sender && metadataText(p_metadata, &frame.text)) {
        // p_metadata can be read without another check: metadataText() has returned true, which it
        // does only for a frame that is not null.
        frame.timecode = p_metadata->timecode;
        sender->sendMetadata(frame);
    } else if (sender) {
        journal().close(entry, [] { return "rejected"; });
    }
}

NDIlib_frame_type_e NDIlib_send_capture(NDIlib_send_instance_t p_instance,
                                        NDIlib_metadata_frame_t* p_metadata,
                                        uint32_t timeout_in_ms) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_capture", [&] {
        return state().label(p_instance) + " timeout=" + std::to_string(timeout_in_ms);
    });
    const auto sender = state().sender(p_instance);
    // Both the sender and the record are needed before any waiting starts: with either missing the
    // call returns "none" at once, whatever the timeout.
    const NDIlib_frame_type_e type = sender && p_metadata
                                         ? sender->captureMetadata(p_metadata, timeout_in_ms)
                                         : NDIlib_frame_type_none;
    journal().close(entry, [&] { return frameTypeText(type); });
    return type;
}

void NDIlib_send_free_metadata(NDIlib_send_instance_t p_instance,
                               const NDIlib_metadata_frame_t* p_metadata) noexcept {
    const uint64_t entry =
        journal().open("NDIlib_send_free_metadata", [&] { return state().label(p_instance); });
    const auto sender = state().sender(p_instance);
    // Three cases share this one result: an unknown sender, a null record, and a record that the
    // sender did not accept as one of its own. A free that worked leaves the entry without a
    // result.
    if (!sender || !p_metadata || !sender->freeMetadata(p_metadata)) {
        journal().close(entry, [] { return "unknown frame"; });
    }
}

bool NDIlib_send_get_tally(NDIlib_send_instance_t p_instance, NDIlib_tally_t* p_tally,
                           uint32_t timeout_in_ms) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_get_tally", [&] {
        return state().label(p_instance) + " timeout=" + std::to_string(timeout_in_ms);
    });
    const auto sender = state().sender(p_instance);
    // An unknown sender reads as "no change" straight away. For a known one p_tally is passed as
    // given, null included, so the sender has to allow for a caller that only wants to wait.
    const bool changed = sender && sender->waitForTally(p_tally, timeout_in_ms);
    journal().close(entry, [&] { return CallJournal::flag(changed); });
    return changed;
}

int NDIlib_send_get_no_connections(NDIlib_send_instance_t p_instance,
                                   uint32_t timeout_in_ms) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_get_no_connections", [&] {
        return state().label(p_instance) + " timeout=" + std::to_string(timeout_in_ms);
    });
    const auto sender = state().sender(p_instance);
    // Only a known sender waits; otherwise 0 is returned immediately, even with a long timeout.
    const int count = sender ? sender->waitForConnections(timeout_in_ms) : 0;
    journal().close(entry, [&] { return std::to_string(count); });
    return count;
}

void NDIlib_send_clear_connection_metadata(NDIlib_send_instance_t p_instance) noexcept {
    journal().record("NDIlib_send_clear_connection_metadata",
                     [&] { return state().label(p_instance); });
    state().clearConnectionMetadata(p_instance);
}

void NDIlib_send_add_connection_metadata(NDIlib_send_instance_t p_instance,
                                         const NDIlib_metadata_frame_t* p_metadata) noexcept {
    const uint64_t entry = journal().open("NDIlib_send_add_connection_metadata", [&] {
        return state().label(p_instance) + " " + metadataArguments(p_metadata);
    });
    std::string text;
    // "rejected" speaks of the text alone. The handle goes to the state without a lookup, so an
    // unknown sender leaves no mark in this entry. The frame's timecode is journaled but not
    // handed on with the text.
    if (metadataText(p_metadata, &text)) {
        state().addConnectionMetadata(p_instance, text);
    } else {
        journal().close(entry, [] { return "rejected"; });
    }
}

const NDIlib_source_t* NDIlib_send_get_source_name(NDIlib_send_instance_t p_instance) noexcept {
    journal().record("NDIlib_send_get_source_name", [&] { return state().label(p_instance); });
    const auto sender = state().sender(p_instance);
    // The record lives as long as the sender's record, past its destruction.
    return sender ? sender->source() : nullptr;
}

// ---- Utilities ----

void NDIlib_util_send_send_audio_interleaved_16s(
    NDIlib_send_instance_t p_instance,
    const NDIlib_audio_frame_interleaved_16s_t* p_audio_data) noexcept {
    const uint64_t entry = journal().open("NDIlib_util_send_send_audio_interleaved_16s", [&] {
        return state().label(p_instance) +
               (p_audio_data ? audioArguments(*p_audio_data) + " reference_level=" +
                                   std::to_string(p_audio_data->reference_level)
                             : std::string(" frame=null"));
    });
    const auto sender = state().sender(p_instance);
    // The interleaved record is given to sendAudio() as it is, reference level included, so this
    // function does no conversion of its own. Null frames and unknown senders are treated as in
    // NDIlib_send_send_audio_v2.
    if (sender && !(p_audio_data && sender->sendAudio(*p_audio_data))) {
        journal().close(entry, [] { return "rejected"; });
    }
}

void NDIlib_util_audio_to_interleaved_16s_v2(const NDIlib_audio_frame_v2_t* p_src,
                                             NDIlib_audio_frame_interleaved_16s_t* p_dst) noexcept {
    // The reference level is read from the destination: it is an input that the caller sets in
    // p_dst before the call, and copyAudioFormat() does not overwrite it.
    journal().record("NDIlib_util_audio_to_interleaved_16s_v2", [&] {
        return p_src && p_dst ? "channels=" + std::to_string(p_src->no_channels) +
                                    " samples=" + std::to_string(p_src->no_samples) +
                                    " reference_level=" + std::to_string(p_dst->reference_level)
                              : std::string("frame=null");
    });
    // The null checks have to come first, as copyAudioFormat() dereferences both records. When it
    // returns false the format fields of p_dst have been written all the same.
    if (p_src == nullptr || p_dst == nullptr || !copyAudioFormat(*p_src, p_dst)) {
        return;
    }
    // The record gives the distance between channels in bytes, the conversion wants it in floats:
    // 7680 bytes become 1920. Without a positive stride the channels are taken to follow each
    // other closely, so with 1024 samples the second channel begins at float 1024.
    const int stride = p_src->channel_stride_in_bytes > 0
                           ? p_src->channel_stride_in_bytes / static_cast<int>(sizeof(float))
                           : p_src->no_samples;
    // The destination must have room for one 16-bit value per channel and sample, which the caller
    // sees to: 2 channels of 1024 samples take 4096 bytes.
    ndi_runtime::AudioConversion::planarFloatToInterleaved16(p_src->p_data, stride,
                                                             p_src->no_channels, p_src->no_samples,
                                                             p_dst->reference_level, p_dst->p_data);
}

void NDIlib_util_audio_from_interleaved_16s_v2(const NDIlib_audio_frame_interleaved_16s_t* p_src,
                                               NDIlib_audio_frame_v2_t* p_dst) noexcept {
    journal().record("NDIlib_util_audio_from_interleaved_16s_v2", [&] {
        return p_src ? "channels=" + std::to_string(p_src->no_channels) +
                           " samples=" + std::to_string(p_src->no_samples) +
                           " reference_level=" + std::to_string(p_src->reference_level)
                     : std::string("frame=null");
    });
    if (p_src == nullptr || p_dst == nullptr || !copyAudioFormat(*p_src, p_dst)) {
        return;
    }
    // The layout is the caller's choice, taken from the destination record. A positive stride
    // leaves a gap after each channel if it is longer than the samples need; otherwise the
    // channels are packed.
    const int stride = p_dst->channel_stride_in_bytes > 0
                           ? p_dst->channel_stride_in_bytes / static_cast<int>(sizeof(float))
                           : p_src->no_samples;
    // Written back so that the caller can find each channel: with a stride of 0 and 480 samples it
    // becomes 1920 bytes. Being positive from then on, it is kept when the record is used again,
    // unless the caller sets it back to 0 for a frame with a different sample count.
    p_dst->channel_stride_in_bytes = stride * static_cast<int>(sizeof(float));
    ndi_runtime::AudioConversion::interleaved16ToPlanarFloat(
        p_src->p_data, p_src->no_channels, p_src->no_samples, p_src->reference_level, p_dst->p_data,
        stride);
}

}  // extern "C"
