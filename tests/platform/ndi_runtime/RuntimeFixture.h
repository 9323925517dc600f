/*
 * Shared support for the runtime tests: owners that destroy senders and receivers at scope end, a
 * video frame with its own pixels, and a fixture that resets and initialises the runtime around
 * each test. Capture helpers copy what a frame holds and then free it on the receiver it came
 * from, so tests work on plain copies. Owners declared in a test body end before the fixture's
 * TearDown, and so before the library is shut down.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace rt = ndi_runtime_test;

// Owns one runtime instance of each kind for a test.
class ScopedSender {
public:
    // Video clocking is off by default so that sends are not held back to a frame rate. If the
    // runtime refuses the creation the handle stays null, and reset() then does nothing.
    explicit ScopedSender(const char* name, bool clockVideo = false, const char* groups = nullptr) {
        NDIlib_send_create_t create;
        create.p_ndi_name = name;
        create.p_groups = groups;
        create.clock_video = clockVideo;
        create.clock_audio = false;
        handle = NDIlib_send_create(&create);
    }
    ~ScopedSender() { reset(); }
    // Copying is forbidden because two owners of one handle would destroy it twice.
    ScopedSender(const ScopedSender&) = delete;
    ScopedSender& operator=(const ScopedSender&) = delete;
    void reset() {
        if (handle) {
            NDIlib_send_destroy(handle);
            // Cleared so that the destructor does nothing after an explicit reset().
            handle = nullptr;
        }
    }
    NDIlib_send_instance_t get() const { return handle; }
    const NDIlib_source_t* source() const { return NDIlib_send_get_source_name(handle); }

private:
    NDIlib_send_instance_t handle = nullptr;
};

class ScopedReceiver {
public:
    ScopedReceiver(const NDIlib_source_t* source,
                   NDIlib_recv_color_format_e format = NDIlib_recv_color_format_fastest,
                   NDIlib_recv_bandwidth_e bandwidth = NDIlib_recv_bandwidth_highest) {
        NDIlib_recv_create_v3_t create;
        // Without a source the settings keep their default and the receiver starts unconnected.
        // The assignment copies only the pointers, so the source's strings must live until the
        // create call.
        if (source) {
            create.source_to_connect_to = *source;
        }
        create.color_format = format;
        create.bandwidth = bandwidth;
        create.p_ndi_recv_name = "test receiver";
        handle = NDIlib_recv_create_v3(&create);
    }
    ~ScopedReceiver() { reset(); }
    ScopedReceiver(const ScopedReceiver&) = delete;
    ScopedReceiver& operator=(const ScopedReceiver&) = delete;
    void reset() {
        if (handle) {
            NDIlib_recv_destroy(handle);
            handle = nullptr;
        }
    }
    NDIlib_recv_instance_t get() const { return handle; }

private:
    NDIlib_recv_instance_t handle = nullptr;
};

// A video frame with its own pixels.
struct TestFrame {
    // The frame's data pointer refers to this vector. Whoever replaces the vector's contents must
    // set the pointer again, and a copied TestFrame would still point at the original's pixels.
    std::vector<uint8_t> pixels;
    NDIlib_video_frame_v2_t frame;

    TestFrame(int width, int height, NDIlib_FourCC_video_type_e fourCC, uint8_t fill = 0x80) {
        // UYVY takes 2 bytes a pixel and the other formats used here take 4, so a 2x1 frame holds
        // 4 bytes as UYVY and 8 as BGRA.
        const int bytesPerPixel = (fourCC == NDIlib_FourCC_video_type_UYVY) ? 2 : 4;
        pixels.assign(static_cast<size_t>(width) * height * bytesPerPixel, fill);
        frame.xres = width;
        frame.yres = height;
        frame.FourCC = fourCC;
        frame.frame_rate_N = 60;
        frame.frame_rate_D = 1;
        frame.line_stride_in_bytes = width * bytesPerPixel;
        frame.p_data = pixels.data();
    }
};

// Initialises the runtime around each test and starts from a reset runtime.
class RuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Resetting first clears switches and records that an earlier test may have left, which
        // could otherwise make the initialise call fail.
        rt::reset();
        ASSERT_TRUE(NDIlib_initialize());
    }
    void TearDown() override {
        // Needed before the reset, because a reset leaves the library's reference count as it is.
        NDIlib_destroy();
        rt::reset();
    }

    // Builds the name under which a finder lists a sender, such as "HOST (Camera A)" for "Camera
    // A".
    static std::string fullName(const std::string& name) {
        return rt::machineName() + " (" + name + ")";
    }

    // Captures one video frame, copies what the test needs and frees it.
    struct CapturedVideo {
        // Stays at none when nothing was captured. After a capture the frame's fields remain
        // readable, but its pointers are null and the pixels live in bytes.
        NDIlib_frame_type_e type = NDIlib_frame_type_none;
        NDIlib_video_frame_v2_t frame;
        std::vector<uint8_t> bytes;
    };
    static CapturedVideo captureVideo(NDIlib_recv_instance_t receiver, uint32_t timeoutMs = 1000) {
        CapturedVideo result;
        result.type = NDIlib_recv_capture_v3(receiver, &result.frame, nullptr, nullptr, timeoutMs);
        if (result.type == NDIlib_frame_type_video) {
            if (result.frame.p_data) {
                // The copy includes row padding: a stride of 8 with 2 rows gives 16 bytes. It must
                // happen before the free below. An injected frame without pixels skips it and
                // leaves bytes empty.
                result.bytes.assign(
                    result.frame.p_data,
                    result.frame.p_data +
                        static_cast<size_t>(result.frame.line_stride_in_bytes) * result.frame.yres);
            }
            NDIlib_recv_free_video_v2(receiver, &result.frame);
            // The free ended the life of this memory, so the pointers are cleared to keep a test
            // from reading it.
            result.frame.p_data = nullptr;
            result.frame.p_metadata = nullptr;
        }
        return result;
    }

    // Takes every queued metadata text (waiting up to the timeout for the first).
    static std::vector<std::string> drainMetadata(NDIlib_recv_instance_t receiver,
                                                  uint32_t timeoutMs = 0) {
        std::vector<std::string> texts;
        NDIlib_metadata_frame_t metadata;
        // Video and audio are not asked for, so frames of those kinds stay queued. The loop ends
        // at the first capture that returns no metadata.
        while (NDIlib_recv_capture_v3(receiver, nullptr, nullptr, &metadata, timeoutMs) ==
               NDIlib_frame_type_metadata) {
            texts.emplace_back(metadata.p_data ? metadata.p_data : "(null)");
            NDIlib_recv_free_metadata(receiver, &metadata);
            // Only the first capture may wait. With the timeout kept, draining would always end
            // with one full wait on an empty queue.
            timeoutMs = 0;
        }
        return texts;
    }

    // Wraps the text without copying it, so the text must outlive the frame. The length keeps its
    // default, which leaves the terminating zero to mark the end.
    static NDIlib_metadata_frame_t metadataFrame(const char* text) {
        NDIlib_metadata_frame_t frame;
        frame.p_data = const_cast<char*>(text);
        return frame;
    }
};
