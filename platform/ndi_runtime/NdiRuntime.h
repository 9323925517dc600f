#pragma once

// The NDI runtime's C interface: the subset the plug-ins call, with the published
// type, field and function names and the 64-bit record layouts. Implemented in-process
// by korvel_ndi_runtime, the bundled runtime; korvel_NDI binds whichever runtime it finds
// at run time (ndi/core/NDIRuntimeLoader).

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#if defined(KORVEL_NDI_RUNTIME_BUILD)
#define KORVEL_NDI_RUNTIME_API __declspec(dllexport)
#else
#define KORVEL_NDI_RUNTIME_API __declspec(dllimport)
#endif
#else
#define KORVEL_NDI_RUNTIME_API __attribute__((visibility("default")))
#endif

#define NDI_LIB_FOURCC(ch0, ch1, ch2, ch3)                        \
    ((uint32_t)(uint8_t)(ch0) | ((uint32_t)(uint8_t)(ch1) << 8) | \
     ((uint32_t)(uint8_t)(ch2) << 16) | ((uint32_t)(uint8_t)(ch3) << 24))

// Instances are opaque.
typedef void* NDIlib_find_instance_t;
typedef void* NDIlib_recv_instance_t;
typedef void* NDIlib_send_instance_t;

// ---- Enumerations (all 32-bit) ----
// Each has int32_t as its fixed type: a runtime may hand out any 32-bit value (a code with
// the top bit set, a type a newer runtime added), and every such value is then one of the
// enumeration's, read and compared as the integer it is.

typedef enum NDIlib_frame_type_e : int32_t {
    NDIlib_frame_type_none = 0,
    NDIlib_frame_type_video = 1,
    NDIlib_frame_type_audio = 2,
    NDIlib_frame_type_metadata = 3,
    NDIlib_frame_type_error = 4,
    // The connection set changed (a sender came or went).
    NDIlib_frame_type_status_change = 100,
    // The source a receiver is connected to changed (newer runtimes only).
    NDIlib_frame_type_source_change = 101,
    NDIlib_frame_type_max = 0x7fffffff
} NDIlib_frame_type_e;

typedef enum NDIlib_FourCC_video_type_e : int32_t {
    // 4:2:2 as U0 Y0 V0 Y1, two bytes per pixel.
    NDIlib_FourCC_video_type_UYVY = NDI_LIB_FOURCC('U', 'Y', 'V', 'Y'),
    // UYVY followed by a plane of 8-bit alpha.
    NDIlib_FourCC_video_type_UYVA = NDI_LIB_FOURCC('U', 'Y', 'V', 'A'),
    NDIlib_FourCC_video_type_P216 = NDI_LIB_FOURCC('P', '2', '1', '6'),
    NDIlib_FourCC_video_type_PA16 = NDI_LIB_FOURCC('P', 'A', '1', '6'),
    NDIlib_FourCC_video_type_YV12 = NDI_LIB_FOURCC('Y', 'V', '1', '2'),
    NDIlib_FourCC_video_type_I420 = NDI_LIB_FOURCC('I', '4', '2', '0'),
    NDIlib_FourCC_video_type_NV12 = NDI_LIB_FOURCC('N', 'V', '1', '2'),
    NDIlib_FourCC_video_type_BGRA = NDI_LIB_FOURCC('B', 'G', 'R', 'A'),
    NDIlib_FourCC_video_type_BGRX = NDI_LIB_FOURCC('B', 'G', 'R', 'X'),
    NDIlib_FourCC_video_type_RGBA = NDI_LIB_FOURCC('R', 'G', 'B', 'A'),
    NDIlib_FourCC_video_type_RGBX = NDI_LIB_FOURCC('R', 'G', 'B', 'X'),

    // Older spellings of the same values.
    NDIlib_FourCC_type_UYVY = NDIlib_FourCC_video_type_UYVY,
    NDIlib_FourCC_type_UYVA = NDIlib_FourCC_video_type_UYVA,
    NDIlib_FourCC_type_P216 = NDIlib_FourCC_video_type_P216,
    NDIlib_FourCC_type_PA16 = NDIlib_FourCC_video_type_PA16,
    NDIlib_FourCC_type_YV12 = NDIlib_FourCC_video_type_YV12,
    NDIlib_FourCC_type_I420 = NDIlib_FourCC_video_type_I420,
    NDIlib_FourCC_type_NV12 = NDIlib_FourCC_video_type_NV12,
    NDIlib_FourCC_type_BGRA = NDIlib_FourCC_video_type_BGRA,
    NDIlib_FourCC_type_BGRX = NDIlib_FourCC_video_type_BGRX,
    NDIlib_FourCC_type_RGBA = NDIlib_FourCC_video_type_RGBA,
    NDIlib_FourCC_type_RGBX = NDIlib_FourCC_video_type_RGBX,

    NDIlib_FourCC_video_type_max = 0x7fffffff
} NDIlib_FourCC_video_type_e;
typedef NDIlib_FourCC_video_type_e NDIlib_FourCC_type_e;

typedef enum NDIlib_FourCC_audio_type_e : int32_t {
    // Planar 32-bit float.
    NDIlib_FourCC_audio_type_FLTP = NDI_LIB_FOURCC('F', 'L', 'T', 'p'),
    NDIlib_FourCC_type_FLTP = NDIlib_FourCC_audio_type_FLTP,
    NDIlib_FourCC_audio_type_max = 0x7fffffff
} NDIlib_FourCC_audio_type_e;

typedef enum NDIlib_frame_format_type_e : int32_t {
    NDIlib_frame_format_type_progressive = 1,
    NDIlib_frame_format_type_interleaved = 0,
    NDIlib_frame_format_type_field_0 = 2,
    NDIlib_frame_format_type_field_1 = 3,
    NDIlib_frame_format_type_max = 0x7fffffff
} NDIlib_frame_format_type_e;

typedef enum NDIlib_recv_bandwidth_e : int32_t {
    NDIlib_recv_bandwidth_metadata_only = -10,
    NDIlib_recv_bandwidth_audio_only = 10,
    NDIlib_recv_bandwidth_lowest = 0,
    NDIlib_recv_bandwidth_highest = 100,
    NDIlib_recv_bandwidth_max = 0x7fffffff
} NDIlib_recv_bandwidth_e;

// The first name is the format for frames without alpha, the second for frames with alpha.
typedef enum NDIlib_recv_color_format_e : int32_t {
    NDIlib_recv_color_format_BGRX_BGRA = 0,
    NDIlib_recv_color_format_UYVY_BGRA = 1,
    NDIlib_recv_color_format_RGBX_RGBA = 2,
    NDIlib_recv_color_format_UYVY_RGBA = 3,
    NDIlib_recv_color_format_fastest = 100,
    NDIlib_recv_color_format_best = 101,
#if defined(_WIN32)
    // BGRX_BGRA with the rows bottom up; offered by the Windows runtime only.
    NDIlib_recv_color_format_BGRX_BGRA_flipped = 1000,
#endif

    // Older spellings of the same values.
    NDIlib_recv_color_format_e_BGRX_BGRA = NDIlib_recv_color_format_BGRX_BGRA,
    NDIlib_recv_color_format_e_UYVY_BGRA = NDIlib_recv_color_format_UYVY_BGRA,
    NDIlib_recv_color_format_e_RGBX_RGBA = NDIlib_recv_color_format_RGBX_RGBA,
    NDIlib_recv_color_format_e_UYVY_RGBA = NDIlib_recv_color_format_UYVY_RGBA,

    NDIlib_recv_color_format_max = 0x7fffffff
} NDIlib_recv_color_format_e;

// Timecode value asking the runtime to fill in the time itself.
static const int64_t NDIlib_send_timecode_synthesize = INT64_MAX;
// Timestamp of a received frame that carried none.
static const int64_t NDIlib_recv_timestamp_undefined = INT64_MAX;

// ---- Records ----

typedef struct NDIlib_source_t {
    const char* p_ndi_name = nullptr;
    const char* p_url_address = nullptr;
} NDIlib_source_t;

typedef struct NDIlib_find_create_t {
    bool show_local_sources = true;
    const char* p_groups = nullptr;
    const char* p_extra_ips = nullptr;
} NDIlib_find_create_t;

typedef struct NDIlib_recv_create_v3_t {
    NDIlib_source_t source_to_connect_to;
    NDIlib_recv_color_format_e color_format = NDIlib_recv_color_format_UYVY_BGRA;
    NDIlib_recv_bandwidth_e bandwidth = NDIlib_recv_bandwidth_highest;
    bool allow_video_fields = true;
    const char* p_ndi_recv_name = nullptr;
} NDIlib_recv_create_v3_t;

typedef struct NDIlib_send_create_t {
    const char* p_ndi_name = nullptr;
    const char* p_groups = nullptr;
    bool clock_video = true;
    bool clock_audio = true;
} NDIlib_send_create_t;

typedef struct NDIlib_video_frame_v2_t {
    int xres = 0;
    int yres = 0;
    NDIlib_FourCC_video_type_e FourCC = NDIlib_FourCC_video_type_UYVY;
    int frame_rate_N = 30000;
    int frame_rate_D = 1001;
    // 0 means square pixels (xres / yres).
    float picture_aspect_ratio = 0.0f;
    NDIlib_frame_format_type_e frame_format_type = NDIlib_frame_format_type_progressive;
    int64_t timecode = NDIlib_send_timecode_synthesize;
    uint8_t* p_data = nullptr;
    union {
        int line_stride_in_bytes = 0;
        int data_size_in_bytes;
    };
    const char* p_metadata = nullptr;
    int64_t timestamp = 0;
} NDIlib_video_frame_v2_t;

// Planar 32-bit float audio.
typedef struct NDIlib_audio_frame_v2_t {
    int sample_rate = 48000;
    int no_channels = 2;
    int no_samples = 0;
    int64_t timecode = NDIlib_send_timecode_synthesize;
    float* p_data = nullptr;
    int channel_stride_in_bytes = 0;
    const char* p_metadata = nullptr;
    int64_t timestamp = 0;
} NDIlib_audio_frame_v2_t;

typedef struct NDIlib_audio_frame_v3_t {
    int sample_rate = 48000;
    int no_channels = 2;
    int no_samples = 0;
    int64_t timecode = NDIlib_send_timecode_synthesize;
    NDIlib_FourCC_audio_type_e FourCC = NDIlib_FourCC_audio_type_FLTP;
    uint8_t* p_data = nullptr;
    union {
        int channel_stride_in_bytes = 0;
        int data_size_in_bytes;
    };
    const char* p_metadata = nullptr;
    int64_t timestamp = 0;
} NDIlib_audio_frame_v3_t;

// Interleaved 16-bit audio. reference_level is the headroom in dB: at 0, float 1.0 is 32767.
typedef struct NDIlib_audio_frame_interleaved_16s_t {
    int sample_rate = 48000;
    int no_channels = 2;
    int no_samples = 0;
    int64_t timecode = NDIlib_send_timecode_synthesize;
    int reference_level = 0;
    int16_t* p_data = nullptr;
} NDIlib_audio_frame_interleaved_16s_t;

// An XML text. Received frames give its length with the terminating zero. When sending, at most
// `length` bytes are read (a zero among them ends the text); 0 reads up to the terminating zero.
typedef struct NDIlib_metadata_frame_t {
    int length = 0;
    int64_t timecode = NDIlib_send_timecode_synthesize;
    char* p_data = nullptr;
} NDIlib_metadata_frame_t;

typedef struct NDIlib_tally_t {
    bool on_program = false;
    bool on_preview = false;
} NDIlib_tally_t;

// Frame counts per type: totals received, or dropped.
typedef struct NDIlib_recv_performance_t {
    int64_t video_frames = 0;
    int64_t audio_frames = 0;
    int64_t metadata_frames = 0;
} NDIlib_recv_performance_t;

// Frames waiting in a receiver's queues.
typedef struct NDIlib_recv_queue_t {
    int video_frames = 0;
    int audio_frames = 0;
    int metadata_frames = 0;
} NDIlib_recv_queue_t;

// The layouts are a binary interface shared with the vendor's runtime; checked field by
// field in this header.
#include "platform/ndi_runtime/NdiRuntimeLayout.h"

// The bundled runtime's version text, by which the plug-ins tell it apart.
static constexpr const char* KorvelBundledRuntimeVersion =
    "korvel in-process NDI runtime " KORVEL_VERSION_TEXT;

extern "C" {

// ---- Library ----

// Reference-counted per process: each successful call needs one NDIlib_destroy.
KORVEL_NDI_RUNTIME_API bool NDIlib_initialize(void) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_destroy(void) noexcept;
KORVEL_NDI_RUNTIME_API const char* NDIlib_version(void) noexcept;
KORVEL_NDI_RUNTIME_API bool NDIlib_is_supported_CPU(void) noexcept;

// ---- Finding ----

// Null settings mean the defaults. Returns null before NDIlib_initialize.
KORVEL_NDI_RUNTIME_API NDIlib_find_instance_t
NDIlib_find_create_v2(const NDIlib_find_create_t* p_create_settings) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_find_destroy(NDIlib_find_instance_t p_instance) noexcept;
// The array stays valid until the next call on this finder or its destruction.
KORVEL_NDI_RUNTIME_API const NDIlib_source_t* NDIlib_find_get_current_sources(
    NDIlib_find_instance_t p_instance, uint32_t* p_no_sources) noexcept;
// True when the list changed since the last call on this finder, waiting up to the timeout.
KORVEL_NDI_RUNTIME_API bool NDIlib_find_wait_for_sources(NDIlib_find_instance_t p_instance,
                                                         uint32_t timeout_in_ms) noexcept;

// ---- Receiving ----

KORVEL_NDI_RUNTIME_API NDIlib_recv_instance_t
NDIlib_recv_create_v3(const NDIlib_recv_create_v3_t* p_create_settings) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_recv_destroy(NDIlib_recv_instance_t p_instance) noexcept;
// Null source disconnects.
KORVEL_NDI_RUNTIME_API void NDIlib_recv_connect(NDIlib_recv_instance_t p_instance,
                                                const NDIlib_source_t* p_src) noexcept;

// Returns one frame of a kind whose pointer is given, waiting at most the timeout.
KORVEL_NDI_RUNTIME_API NDIlib_frame_type_e
NDIlib_recv_capture_v2(NDIlib_recv_instance_t p_instance, NDIlib_video_frame_v2_t* p_video_data,
                       NDIlib_audio_frame_v2_t* p_audio_data, NDIlib_metadata_frame_t* p_metadata,
                       uint32_t timeout_in_ms) noexcept;
KORVEL_NDI_RUNTIME_API NDIlib_frame_type_e
NDIlib_recv_capture_v3(NDIlib_recv_instance_t p_instance, NDIlib_video_frame_v2_t* p_video_data,
                       NDIlib_audio_frame_v3_t* p_audio_data, NDIlib_metadata_frame_t* p_metadata,
                       uint32_t timeout_in_ms) noexcept;

// Each captured frame once, on the instance that captured it.
KORVEL_NDI_RUNTIME_API void NDIlib_recv_free_video_v2(
    NDIlib_recv_instance_t p_instance, const NDIlib_video_frame_v2_t* p_video_data) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_recv_free_audio_v2(
    NDIlib_recv_instance_t p_instance, const NDIlib_audio_frame_v2_t* p_audio_data) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_recv_free_audio_v3(
    NDIlib_recv_instance_t p_instance, const NDIlib_audio_frame_v3_t* p_audio_data) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_recv_free_metadata(
    NDIlib_recv_instance_t p_instance, const NDIlib_metadata_frame_t* p_metadata) noexcept;

// Metadata towards the connected sender; false when not connected.
KORVEL_NDI_RUNTIME_API bool NDIlib_recv_send_metadata(
    NDIlib_recv_instance_t p_instance, const NDIlib_metadata_frame_t* p_metadata) noexcept;
KORVEL_NDI_RUNTIME_API bool NDIlib_recv_set_tally(NDIlib_recv_instance_t p_instance,
                                                  const NDIlib_tally_t* p_tally) noexcept;
// Either pointer may be null.
KORVEL_NDI_RUNTIME_API void NDIlib_recv_get_performance(
    NDIlib_recv_instance_t p_instance, NDIlib_recv_performance_t* p_total,
    NDIlib_recv_performance_t* p_dropped) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_recv_get_queue(NDIlib_recv_instance_t p_instance,
                                                  NDIlib_recv_queue_t* p_total) noexcept;
KORVEL_NDI_RUNTIME_API int NDIlib_recv_get_no_connections(
    NDIlib_recv_instance_t p_instance) noexcept;

// ---- Sending ----

// Publishes the sender; null or empty name fails.
KORVEL_NDI_RUNTIME_API NDIlib_send_instance_t
NDIlib_send_create(const NDIlib_send_create_t* p_create_settings) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_send_destroy(NDIlib_send_instance_t p_instance) noexcept;

KORVEL_NDI_RUNTIME_API void NDIlib_send_send_video_v2(
    NDIlib_send_instance_t p_instance, const NDIlib_video_frame_v2_t* p_video_data) noexcept;
// The frame's memory must stay valid until the next video send or a flush (null) on this
// sender: it is read then.
KORVEL_NDI_RUNTIME_API void NDIlib_send_send_video_async_v2(
    NDIlib_send_instance_t p_instance, const NDIlib_video_frame_v2_t* p_video_data) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_send_send_audio_v2(
    NDIlib_send_instance_t p_instance, const NDIlib_audio_frame_v2_t* p_audio_data) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_send_send_metadata(
    NDIlib_send_instance_t p_instance, const NDIlib_metadata_frame_t* p_metadata) noexcept;

// Metadata that receivers sent to this sender.
KORVEL_NDI_RUNTIME_API NDIlib_frame_type_e NDIlib_send_capture(NDIlib_send_instance_t p_instance,
                                                               NDIlib_metadata_frame_t* p_metadata,
                                                               uint32_t timeout_in_ms) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_send_free_metadata(
    NDIlib_send_instance_t p_instance, const NDIlib_metadata_frame_t* p_metadata) noexcept;
// The tally of all connected receivers combined; true when it changed within the timeout.
KORVEL_NDI_RUNTIME_API bool NDIlib_send_get_tally(NDIlib_send_instance_t p_instance,
                                                  NDIlib_tally_t* p_tally,
                                                  uint32_t timeout_in_ms) noexcept;
// Waits up to the timeout for at least one connection; returns the number connected.
KORVEL_NDI_RUNTIME_API int NDIlib_send_get_no_connections(NDIlib_send_instance_t p_instance,
                                                          uint32_t timeout_in_ms) noexcept;
KORVEL_NDI_RUNTIME_API void NDIlib_send_clear_connection_metadata(
    NDIlib_send_instance_t p_instance) noexcept;
// Sent to every receiver that connects from now on, and to those connected now.
KORVEL_NDI_RUNTIME_API void NDIlib_send_add_connection_metadata(
    NDIlib_send_instance_t p_instance, const NDIlib_metadata_frame_t* p_metadata) noexcept;
// The sender's full name and address, owned by the sender.
KORVEL_NDI_RUNTIME_API const NDIlib_source_t* NDIlib_send_get_source_name(
    NDIlib_send_instance_t p_instance) noexcept;

// ---- Utilities ----

KORVEL_NDI_RUNTIME_API void NDIlib_util_send_send_audio_interleaved_16s(
    NDIlib_send_instance_t p_instance,
    const NDIlib_audio_frame_interleaved_16s_t* p_audio_data) noexcept;
// Writes into the caller's p_dst->p_data (no_channels * no_samples values); the reference
// level is taken from p_dst.
KORVEL_NDI_RUNTIME_API void NDIlib_util_audio_to_interleaved_16s_v2(
    const NDIlib_audio_frame_v2_t* p_src, NDIlib_audio_frame_interleaved_16s_t* p_dst) noexcept;
// Writes into the caller's p_dst->p_data with p_dst->channel_stride_in_bytes (0: tightly packed).
KORVEL_NDI_RUNTIME_API void NDIlib_util_audio_from_interleaved_16s_v2(
    const NDIlib_audio_frame_interleaved_16s_t* p_src, NDIlib_audio_frame_v2_t* p_dst) noexcept;

}  // extern "C"
