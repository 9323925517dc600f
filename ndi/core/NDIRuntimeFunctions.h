#pragma once

// The table of NDI runtime functions korvel_NDI calls, bound by name from the runtime
// library found at run time. Each entry has the name and the type of the function it binds.

#include "platform/ndi_runtime/NdiRuntime.h"

// Every function the plug-ins need; a library lacking any of them is not used.
#define KORVEL_NDI_RUNTIME_FUNCTIONS(X)            \
    X(NDIlib_is_supported_CPU)                     \
    X(NDIlib_initialize)                           \
    X(NDIlib_destroy)                              \
    X(NDIlib_version)                              \
    X(NDIlib_find_create_v2)                       \
    X(NDIlib_find_destroy)                         \
    X(NDIlib_find_get_current_sources)             \
    X(NDIlib_find_wait_for_sources)                \
    X(NDIlib_recv_create_v3)                       \
    X(NDIlib_recv_destroy)                         \
    X(NDIlib_recv_connect)                         \
    X(NDIlib_recv_capture_v2)                      \
    X(NDIlib_recv_free_video_v2)                   \
    X(NDIlib_recv_free_audio_v2)                   \
    X(NDIlib_recv_free_metadata)                   \
    X(NDIlib_recv_set_tally)                       \
    X(NDIlib_recv_send_metadata)                   \
    X(NDIlib_recv_get_no_connections)              \
    X(NDIlib_recv_get_queue)                       \
    X(NDIlib_recv_get_performance)                 \
    X(NDIlib_send_create)                          \
    X(NDIlib_send_destroy)                         \
    X(NDIlib_send_clear_connection_metadata)       \
    X(NDIlib_send_add_connection_metadata)         \
    X(NDIlib_send_send_video_v2)                   \
    X(NDIlib_send_send_video_async_v2)             \
    X(NDIlib_send_get_no_connections)              \
    X(NDIlib_util_send_send_audio_interleaved_16s) \
    X(NDIlib_util_audio_to_interleaved_16s_v2)

// Functions used where the runtime has them: null in the table otherwise. Runtimes before 4.5
// have no NDIlib_recv_capture_v3; video and metadata come through NDIlib_recv_capture_v2
// then, in the same records.
#define KORVEL_NDI_RUNTIME_OPTIONAL_FUNCTIONS(X) X(NDIlib_recv_capture_v3)

struct NDIRuntimeFunctions {
#define KORVEL_NDI_RUNTIME_ENTRY(name) decltype(&::name) name = nullptr;
    KORVEL_NDI_RUNTIME_FUNCTIONS(KORVEL_NDI_RUNTIME_ENTRY)
    KORVEL_NDI_RUNTIME_OPTIONAL_FUNCTIONS(KORVEL_NDI_RUNTIME_ENTRY)
#undef KORVEL_NDI_RUNTIME_ENTRY

    // One video or metadata frame (either pointer may be null) through the newest capture
    // call the runtime has.
    NDIlib_frame_type_e captureVideoOrMetadata(NDIlib_recv_instance_t instance,
                                               NDIlib_video_frame_v2_t* video,
                                               NDIlib_metadata_frame_t* metadata,
                                               uint32_t timeoutMs) const noexcept {
        return NDIlib_recv_capture_v3 != nullptr
                   ? NDIlib_recv_capture_v3(instance, video, nullptr, metadata, timeoutMs)
                   : NDIlib_recv_capture_v2(instance, video, nullptr, metadata, timeoutMs);
    }
    // The name of the call captureVideoOrMetadata uses.
    const char* videoCaptureCall() const noexcept {
        return NDIlib_recv_capture_v3 != nullptr ? "NDIlib_recv_capture_v3"
                                                 : "NDIlib_recv_capture_v2";
    }
};
