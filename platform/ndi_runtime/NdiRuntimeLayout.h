/*
 * Turns binary compatibility with the NDI runtime into a build condition: including this header
 * produces no code or data, only assertions that stop compilation with a message naming what
 * moved. Scalar widths are checked first because the expected offsets are worked out from them.
 * Two local macros then check the records one at a time, and the enumeration and sentinel values
 * follow. A changed number here means the declarations no longer match a runtime built separately,
 * so the declaration has to be corrected, not the expected number.
 */
#pragma once

// Compile-time checks that our declarations of the NDI runtime's records and values are
// the published ones, on 64-bit Linux and 64-bit Windows alike: every record's size,
// alignment and field offsets, and every enumeration value and FourCC. A runtime bound at
// run time reads and writes these records as they are laid out here.

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/ndi_runtime/NdiRuntime.h"

// The layouts below hold for the 64-bit data models of both platforms (LP64, LLP64): the
// records use no `long`.
static_assert(sizeof(void*) == 8, "64-bit targets only");
// The offsets depend on these widths. With a one-byte bool, two neighbouring flags in a record sit
// one byte apart, and an int followed by a pointer leaves a four-byte gap.
static_assert(sizeof(int) == 4 && sizeof(bool) == 1 && sizeof(float) == 4, "scalar widths");

// Checks the total size as well as the offsets because padding after the last field shows up only
// in the size. The macro leaves off the final semicolon, which each use supplies, and #record puts
// the record's name in the error message.
#define KORVEL_NDI_LAYOUT(record, size, alignment)            \
    static_assert(sizeof(record) == (size), #record " size"); \
    static_assert(alignof(record) == (alignment), #record " alignment")
// offsetof gives the distance in bytes from the start of the record. Fields that share storage can
// both be checked against the same offset.
#define KORVEL_NDI_FIELD(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "::" #field " offset")

// Two pointers with no padding. This record is also embedded by value in the receiver settings, so
// a change in its size would shift the fields there too.
KORVEL_NDI_LAYOUT(NDIlib_source_t, 16, 8);
KORVEL_NDI_FIELD(NDIlib_source_t, p_ndi_name, 0);
KORVEL_NDI_FIELD(NDIlib_source_t, p_url_address, 8);

// The single bool at 0 is followed by seven bytes of padding, since the pointer after it needs
// 8-byte alignment.
KORVEL_NDI_LAYOUT(NDIlib_find_create_t, 24, 8);
KORVEL_NDI_FIELD(NDIlib_find_create_t, show_local_sources, 0);
KORVEL_NDI_FIELD(NDIlib_find_create_t, p_groups, 8);
KORVEL_NDI_FIELD(NDIlib_find_create_t, p_extra_ips, 16);

// The embedded source takes bytes 0 to 15, so color_format starts at 16. The bool at 24 is padded
// up to the name pointer at 32.
KORVEL_NDI_LAYOUT(NDIlib_recv_create_v3_t, 40, 8);
KORVEL_NDI_FIELD(NDIlib_recv_create_v3_t, source_to_connect_to, 0);
KORVEL_NDI_FIELD(NDIlib_recv_create_v3_t, color_format, 16);
KORVEL_NDI_FIELD(NDIlib_recv_create_v3_t, bandwidth, 20);
KORVEL_NDI_FIELD(NDIlib_recv_create_v3_t, allow_video_fields, 24);
KORVEL_NDI_FIELD(NDIlib_recv_create_v3_t, p_ndi_recv_name, 32);

// The two flags are adjacent at 16 and 17. Six bytes of tail padding round the record up to 24,
// which only the size check covers.
KORVEL_NDI_LAYOUT(NDIlib_send_create_t, 24, 8);
KORVEL_NDI_FIELD(NDIlib_send_create_t, p_ndi_name, 0);
KORVEL_NDI_FIELD(NDIlib_send_create_t, p_groups, 8);
KORVEL_NDI_FIELD(NDIlib_send_create_t, clock_video, 16);
KORVEL_NDI_FIELD(NDIlib_send_create_t, clock_audio, 17);

// Seven 4-byte fields end at 28, and four bytes of padding bring the 64-bit timecode to 32.
KORVEL_NDI_LAYOUT(NDIlib_video_frame_v2_t, 72, 8);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, xres, 0);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, yres, 4);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, FourCC, 8);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, frame_rate_N, 12);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, frame_rate_D, 16);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, picture_aspect_ratio, 20);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, frame_format_type, 24);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, timecode, 32);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, p_data, 40);
// The stride and the data size occupy the same four bytes, so only one of them is meaningful for a
// given frame, and writing one overwrites the other. Padding up to 56 follows.
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, line_stride_in_bytes, 48);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, data_size_in_bytes, 48);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, p_metadata, 56);
KORVEL_NDI_FIELD(NDIlib_video_frame_v2_t, timestamp, 64);

// Three ints end at 12 and the timecode starts at 16. The 4-byte stride at 32 is likewise padded,
// so p_metadata lands at 40.
KORVEL_NDI_LAYOUT(NDIlib_audio_frame_v2_t, 56, 8);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, sample_rate, 0);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, no_channels, 4);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, no_samples, 8);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, timecode, 16);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, p_data, 24);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, channel_stride_in_bytes, 32);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, p_metadata, 40);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v2_t, timestamp, 48);

// Matches the v2 audio record up to the timecode. The FourCC at 24 and its padding then push every
// later field back by eight bytes, so a v2 frame can't be passed where a v3 frame is expected.
KORVEL_NDI_LAYOUT(NDIlib_audio_frame_v3_t, 64, 8);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, sample_rate, 0);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, no_channels, 4);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, no_samples, 8);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, timecode, 16);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, FourCC, 24);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, p_data, 32);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, channel_stride_in_bytes, 40);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, data_size_in_bytes, 40);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, p_metadata, 48);
KORVEL_NDI_FIELD(NDIlib_audio_frame_v3_t, timestamp, 56);

// reference_level takes the place at 24 where the v2 float record has its data pointer, moving
// p_data to 32. There is no stride, metadata or timestamp field to check.
KORVEL_NDI_LAYOUT(NDIlib_audio_frame_interleaved_16s_t, 40, 8);
KORVEL_NDI_FIELD(NDIlib_audio_frame_interleaved_16s_t, sample_rate, 0);
KORVEL_NDI_FIELD(NDIlib_audio_frame_interleaved_16s_t, no_channels, 4);
KORVEL_NDI_FIELD(NDIlib_audio_frame_interleaved_16s_t, no_samples, 8);
KORVEL_NDI_FIELD(NDIlib_audio_frame_interleaved_16s_t, timecode, 16);
KORVEL_NDI_FIELD(NDIlib_audio_frame_interleaved_16s_t, reference_level, 24);
KORVEL_NDI_FIELD(NDIlib_audio_frame_interleaved_16s_t, p_data, 32);

KORVEL_NDI_LAYOUT(NDIlib_metadata_frame_t, 24, 8);
KORVEL_NDI_FIELD(NDIlib_metadata_frame_t, length, 0);
KORVEL_NDI_FIELD(NDIlib_metadata_frame_t, timecode, 8);
KORVEL_NDI_FIELD(NDIlib_metadata_frame_t, p_data, 16);

// Two bools and nothing wider, so the alignment is 1 and there is no padding.
KORVEL_NDI_LAYOUT(NDIlib_tally_t, 2, 1);
KORVEL_NDI_FIELD(NDIlib_tally_t, on_program, 0);
KORVEL_NDI_FIELD(NDIlib_tally_t, on_preview, 1);

// Three 8-byte counters. The queue record below uses the same field names with 4-byte counters, so
// the two are not interchangeable.
KORVEL_NDI_LAYOUT(NDIlib_recv_performance_t, 24, 8);
KORVEL_NDI_FIELD(NDIlib_recv_performance_t, video_frames, 0);
KORVEL_NDI_FIELD(NDIlib_recv_performance_t, audio_frames, 8);
KORVEL_NDI_FIELD(NDIlib_recv_performance_t, metadata_frames, 16);

KORVEL_NDI_LAYOUT(NDIlib_recv_queue_t, 12, 4);
KORVEL_NDI_FIELD(NDIlib_recv_queue_t, video_frames, 0);
KORVEL_NDI_FIELD(NDIlib_recv_queue_t, audio_frames, 4);
KORVEL_NDI_FIELD(NDIlib_recv_queue_t, metadata_frames, 8);

#undef KORVEL_NDI_FIELD
#undef KORVEL_NDI_LAYOUT

// Enumerations are 32-bit on both platforms.
static_assert(sizeof(NDIlib_frame_type_e) == 4 && sizeof(NDIlib_FourCC_video_type_e) == 4 &&
                  sizeof(NDIlib_FourCC_audio_type_e) == 4 &&
                  sizeof(NDIlib_frame_format_type_e) == 4 && sizeof(NDIlib_recv_bandwidth_e) == 4 &&
                  sizeof(NDIlib_recv_color_format_e) == 4,
              "32-bit enumerations");

// The values jump from 4 to 100, so they can't serve as indexes into a dense table.
static_assert(NDIlib_frame_type_none == 0 && NDIlib_frame_type_video == 1 &&
                  NDIlib_frame_type_audio == 2 && NDIlib_frame_type_metadata == 3 &&
                  NDIlib_frame_type_error == 4 && NDIlib_frame_type_status_change == 100 &&
                  NDIlib_frame_type_source_change == 101,
              "frame types");

// FourCCs: the four letters as a little-endian 32-bit number.
static_assert(NDIlib_FourCC_video_type_UYVY == 0x59565955 &&
                  NDIlib_FourCC_video_type_UYVA == 0x41565955 &&
                  NDIlib_FourCC_video_type_P216 == 0x36313250 &&
                  NDIlib_FourCC_video_type_PA16 == 0x36314150 &&
                  NDIlib_FourCC_video_type_YV12 == 0x32315659 &&
                  NDIlib_FourCC_video_type_I420 == 0x30323449 &&
                  NDIlib_FourCC_video_type_NV12 == 0x3231564E &&
                  NDIlib_FourCC_video_type_BGRA == 0x41524742 &&
                  NDIlib_FourCC_video_type_BGRX == 0x58524742 &&
                  NDIlib_FourCC_video_type_RGBA == 0x41424752 &&
                  NDIlib_FourCC_video_type_RGBX == 0x58424752,
              "video FourCCs");
// The last letter is a lowercase p: the bytes 46 4C 54 70 read as F, L, T, p. An uppercase P would
// give 0x50 in the top byte and fail here.
static_assert(NDIlib_FourCC_audio_type_FLTP == 0x70544C46, "audio FourCC");

static_assert(NDIlib_frame_format_type_interleaved == 0 &&
                  NDIlib_frame_format_type_progressive == 1 &&
                  NDIlib_frame_format_type_field_0 == 2 && NDIlib_frame_format_type_field_1 == 3,
              "frame formats");

// The metadata-only value is negative, so the enumeration needs a signed representation, and zero
// is a real setting (lowest), not an unset one.
static_assert(NDIlib_recv_bandwidth_metadata_only == -10 && NDIlib_recv_bandwidth_lowest == 0 &&
                  NDIlib_recv_bandwidth_audio_only == 10 && NDIlib_recv_bandwidth_highest == 100,
              "bandwidths");

static_assert(NDIlib_recv_color_format_BGRX_BGRA == 0 && NDIlib_recv_color_format_UYVY_BGRA == 1 &&
                  NDIlib_recv_color_format_RGBX_RGBA == 2 &&
                  NDIlib_recv_color_format_UYVY_RGBA == 3 &&
                  NDIlib_recv_color_format_fastest == 100 && NDIlib_recv_color_format_best == 101,
              "receive colour formats");
#if defined(_WIN32)
// Checked in Windows builds only, so the enumerator is not named when compiling for Linux.
static_assert(NDIlib_recv_color_format_BGRX_BGRA_flipped == 1000, "receive colour formats");
#endif

// Both sentinels are the largest 64-bit value, so their meaning comes from the field: a timecode
// on sending, a timestamp on receiving.
static_assert(NDIlib_send_timecode_synthesize == INT64_MAX &&
                  NDIlib_recv_timestamp_undefined == INT64_MAX,
              "synthesised timecode, undefined timestamp");
