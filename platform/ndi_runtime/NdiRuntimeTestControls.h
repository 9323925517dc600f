#pragma once

// Controls of the in-process NDI runtime, for tests only: failure switches, injected finder
// entries and frames, per-instance frame counters, recording (the call journal and the records
// of destroyed instances) and a reset. All calls are thread-safe and may run while the runtime
// is in use.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"

namespace ndi_runtime_test {

// ---- Failure switches ----

enum class CreateFailure {
    None,  // creation works
    Next,  // the next call fails, later ones work
    All,   // every call fails until switched back
};

// false: NDIlib_is_supported_CPU answers false.
KORVEL_NDI_RUNTIME_API void setCpuSupported(bool supported);
// true: NDIlib_initialize fails (and takes no reference).
KORVEL_NDI_RUNTIME_API void setInitializeFails(bool fails);
KORVEL_NDI_RUNTIME_API void failFindCreate(CreateFailure mode);
KORVEL_NDI_RUNTIME_API void failRecvCreate(CreateFailure mode);
KORVEL_NDI_RUNTIME_API void failSendCreate(CreateFailure mode);

// From now on every NDIlib_* call that starts never returns, as a call into a runtime that
// the process's exit has torn down may not: for tests of what the plug-ins do while the
// process ends. Not undone by reset().
KORVEL_NDI_RUNTIME_API void blockEveryCall();

// Queue bounds (frames per type) of receivers created from now on. Defaults: video 8,
// audio 32, metadata 64. When a queue is full the oldest frame is dropped and counted.
KORVEL_NDI_RUNTIME_API void setQueueLimits(int video, int audio, int metadata);

// ---- Finder entries ----

// Adds an entry that every finder lists after the published senders, in the order added.
// Either text may be null or empty; the finder then hands it out as given. Finders that
// wait for sources see the change.
KORVEL_NDI_RUNTIME_API void injectSource(const char* name, const char* urlAddress);
KORVEL_NDI_RUNTIME_API void clearInjectedSources();
// From now on every NDIlib_find_get_current_sources answers `count` (as an unsigned 32-bit
// number) as its number of entries, whatever its array holds: a runtime that lies. Below 0
// it answers the number of entries again, as after reset().
KORVEL_NDI_RUNTIME_API void reportSourceCount(long long count);

// ---- Frames into a receiver ----
// The frame is copied (pixels, samples and texts) and queued as given, without colour
// conversion and whether or not the receiver is connected; it counts as received and can
// push the oldest frame out of a full queue. Null pixel or sample data stays null. Returns
// false when the instance is not a live receiver.

// Pixel bytes copied: line_stride_in_bytes * yres (plus xres * yres alpha bytes for UYVA).
KORVEL_NDI_RUNTIME_API bool injectVideoFrame(NDIlib_recv_instance_t instance,
                                             const NDIlib_video_frame_v2_t& frame);
// Sample bytes copied: channel_stride_in_bytes * no_channels (0 stride: no_samples floats).
KORVEL_NDI_RUNTIME_API bool injectAudioFrame(NDIlib_recv_instance_t instance,
                                             const NDIlib_audio_frame_v2_t& frame);
// A null text gives a metadata frame with null p_data and length 0.
KORVEL_NDI_RUNTIME_API bool injectMetadataFrame(NDIlib_recv_instance_t instance, const char* text);
// A frame as a runtime that breaks its contract hands it out: p_data points at exactly the
// `length` bytes given (in memory of that size, with no terminating zero after them) and
// the frame's length is `length`. False also for null bytes or a length below 1.
KORVEL_NDI_RUNTIME_API bool injectUnterminatedMetadataFrame(NDIlib_recv_instance_t instance,
                                                            const char* bytes, int length);
// The next capture asking for any frame returns this type once (error, status change,
// none), before queued frames.
KORVEL_NDI_RUNTIME_API bool injectFrameType(NDIlib_recv_instance_t instance,
                                            NDIlib_frame_type_e type);

// ---- Counters and instance records ----

struct FrameCounts {
    int64_t captured = 0;  // handed out by a capture call
    int64_t freed = 0;     // given back with the matching free call on the same instance
    int64_t outstanding() const { return captured - freed; }
};

struct ReceiverCounters {
    FrameCounts video;
    FrameCounts audio;
    FrameCounts metadata;
    // Frees this instance could not match: unknown or foreign frame, second free, wrong
    // free call for the frame's type, or a null instance/frame.
    int64_t badFrees = 0;
    int64_t outstanding() const {
        return video.outstanding() + audio.outstanding() + metadata.outstanding();
    }
};

struct ReceiverInfo {
    uint64_t id = 0;                            // 1, 2, ... in creation order since reset
    NDIlib_recv_instance_t instance = nullptr;  // null once destroyed
    bool alive = false;
    std::string name;  // p_ndi_recv_name as given (empty when null)
    int colorFormat = 0;
    int bandwidth = 0;
    bool allowVideoFields = false;
    bool connected = false;     // connected to a live sender now
    std::string connectedName;  // full name of the source it is connected to, or last asked for
    NDIlib_tally_t tally;       // last set
    ReceiverCounters counters;
    int64_t outstandingAtDestroy = 0;  // frames not freed when it was destroyed
};

struct VideoFormat {
    int xres = 0;
    int yres = 0;
    NDIlib_FourCC_video_type_e FourCC = NDIlib_FourCC_video_type_UYVY;
    int frame_rate_N = 0;
    int frame_rate_D = 0;
    float picture_aspect_ratio = 0.0f;
    NDIlib_frame_format_type_e frame_format_type = NDIlib_frame_format_type_progressive;
    int line_stride_in_bytes = 0;
    std::string metadata;  // the frame's p_metadata (empty when null)
};

struct AudioFormat {
    int sample_rate = 0;
    int no_channels = 0;
    int no_samples = 0;
    int reference_level = 0;  // interleaved 16-bit sends only
};

struct SenderInfo {
    uint64_t id = 0;
    NDIlib_send_instance_t instance = nullptr;  // null once destroyed
    bool alive = false;
    std::string name;        // p_ndi_name as given
    std::string fullName;    // "HOST (name)"
    std::string urlAddress;  // unique per sender
    std::string groups;
    bool clockVideo = false;
    bool clockAudio = false;
    int connections = 0;
    NDIlib_tally_t tally;                         // all connected receivers combined
    NDIlib_tally_t lastTally;                     // the last tally a connected receiver set
    int64_t tallyUpdates = 0;                     // tallies received from connected receivers
    std::vector<std::string> connectionMetadata;  // current texts, in the order added
    std::vector<std::string> receivedMetadata;    // texts receivers sent, in order (recording)
    int64_t videoFramesSent = 0;                  // delivered (async frames count when read)
    int64_t audioFramesSent = 0;
    int64_t metadataFramesSent = 0;
    // Asynchronous frames lent to receivers that a receiver still read when the sender's next
    // send, flush or destroy stopped waiting for it.
    int64_t loansOverdue = 0;
    VideoFormat lastVideo;
    AudioFormat lastAudio;
};

struct FinderInfo {
    uint64_t id = 0;
    NDIlib_find_instance_t instance = nullptr;
    bool alive = false;
    bool showLocalSources = false;
    std::string groups;
    std::string extraIps;
};

struct LibraryState {
    int initializeCalls = 0;  // all calls, failed ones included
    int destroyCalls = 0;
    int references = 0;  // successful initialize calls not yet matched by destroy
    int liveFinders = 0;
    int liveReceivers = 0;
    int liveSenders = 0;
    // The most instances of each kind that any NDIlib_destroy call found alive.
    int findersAliveAtDestroy = 0;
    int receiversAliveAtDestroy = 0;
    int sendersAliveAtDestroy = 0;
    int instancesAliveAtDestroy() const {
        return findersAliveAtDestroy + receiversAliveAtDestroy + sendersAliveAtDestroy;
    }
};

// Records since the last reset in creation order: the live instances, and while recording the
// destroyed ones too.
KORVEL_NDI_RUNTIME_API std::vector<ReceiverInfo> receivers();
KORVEL_NDI_RUNTIME_API std::vector<SenderInfo> senders();
KORVEL_NDI_RUNTIME_API std::vector<FinderInfo> finders();
// The record of one instance (a default record with id 0 when unknown).
KORVEL_NDI_RUNTIME_API ReceiverInfo receiverInfo(NDIlib_recv_instance_t instance);
KORVEL_NDI_RUNTIME_API SenderInfo senderInfo(NDIlib_send_instance_t instance);
// The newest live sender whose p_ndi_name is `name`; false when there is none.
KORVEL_NDI_RUNTIME_API bool findSender(const std::string& name, SenderInfo* out);
// Frees that could not be matched to any live receiver (null or destroyed instance).
KORVEL_NDI_RUNTIME_API int64_t strayFrees();
KORVEL_NDI_RUNTIME_API LibraryState libraryState();
// The HOST part of senders' full names.
KORVEL_NDI_RUNTIME_API std::string machineName();

// ---- Recording ----
// Off by default: the runtime a plug-in ships with keeps nothing only tests read. While on, it
// keeps the call journal (the newest 100000 calls, each argument text cut at 512 bytes), the
// records of destroyed instances (the newest 1000 of each kind) and, per sender, the metadata
// texts receivers sent it (the newest 64, each cut at 64 KiB). Switching it off drops all that
// was kept. reset() leaves it as it is.
KORVEL_NDI_RUNTIME_API void setRecording(bool on);
KORVEL_NDI_RUNTIME_API bool isRecording();

// ---- Call journal ----
// One entry per API call, in call order, with the arguments that matter as "key=value"
// pairs separated by single spaces. Strings are double-quoted, a null pointer is null,
// booleans are true/false, instances are find#N, recv#N, send#N (N the record's id) or
// null. Examples:
//   NDIlib_find_create_v2   show_local_sources=true groups=null extra_ips=null -> find#1
//   NDIlib_recv_create_v3   source="HOST (a)" url="..." color_format=1 bandwidth=100
//                           allow_video_fields=true name="a" -> recv#1
//   NDIlib_recv_connect     recv#1 source="HOST (a)" url="..."   (source=null to disconnect)
//   NDIlib_recv_set_tally   recv#1 on_program=true on_preview=false
//   NDIlib_recv_send_metadata recv#1 text="<x/>" length=0 timecode=synthesize
//   NDIlib_recv_capture_v3  recv#1 video=true audio=false metadata=true timeout=0 -> metadata
//   NDIlib_send_create      name="a" groups=null clock_video=true clock_audio=false -> send#1
//   NDIlib_send_send_video_async_v2 send#1 frame=null   (a flush)
//   NDIlib_send_send_video_v2 send#1 xres=1920 yres=1080 fourcc=BGRA frame_rate=60/1
//   format=progressive stride=7680 NDIlib_send_add_connection_metadata send#1 text="<x/>"
// A result, when there is one, follows " -> ". Empty while recording is off.
struct JournalEntry {
    uint64_t sequence = 0;  // 1, 2, ... since reset
    std::string function;   // the API function's name
    std::string arguments;  // as above, the result included
};

KORVEL_NDI_RUNTIME_API std::vector<JournalEntry> journal();
// Only the entries of one function.
KORVEL_NDI_RUNTIME_API std::vector<JournalEntry> journal(const std::string& function);
KORVEL_NDI_RUNTIME_API void clearJournal();

// ---- Reset ----
// Switches back to defaults, injected entries removed, journal, library counters and
// records of destroyed instances cleared. Live instances keep working; their counters
// restart at zero.
KORVEL_NDI_RUNTIME_API void reset();

}  // namespace ndi_runtime_test
