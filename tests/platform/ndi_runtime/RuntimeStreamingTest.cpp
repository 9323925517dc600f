#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ndi_runtime/RuntimeFixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class RuntimeStreaming : public RuntimeTest {};

// The cast drops the fraction, so 40.9 ms counts as 40. A lower bound therefore passes only once
// that many whole milliseconds have gone by.
long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Both ends must agree on each connection at once, without a wait. A source may be given by
// address alone, but a name that is given has to match as well.
TEST_F(RuntimeStreaming, ConnectsAtCreationByNameOrAddressAndDisconnects) {
    ScopedSender sender("studio");
    ScopedReceiver receiver(sender.source());
    EXPECT_EQ(1, NDIlib_recv_get_no_connections(receiver.get()));
    EXPECT_EQ(1, NDIlib_send_get_no_connections(sender.get(), 0));

    NDIlib_recv_connect(receiver.get(), nullptr);
    EXPECT_EQ(0, NDIlib_recv_get_no_connections(receiver.get()));
    EXPECT_EQ(0, NDIlib_send_get_no_connections(sender.get(), 0));

    NDIlib_source_t byAddress;
    // The name is left unset, so the address alone selects the sender.
    byAddress.p_url_address = sender.source()->p_url_address;
    NDIlib_recv_connect(receiver.get(), &byAddress);
    EXPECT_EQ(1, NDIlib_recv_get_no_connections(receiver.get()));

    NDIlib_source_t wrongName;
    // The address is right and the name is not, so the receiver ends up unconnected. The connect
    // call also gave up the earlier connection.
    wrongName.p_ndi_name = "NOWHERE (studio)";
    wrongName.p_url_address = sender.source()->p_url_address;
    NDIlib_recv_connect(receiver.get(), &wrongName);
    EXPECT_EQ(0, NDIlib_recv_get_no_connections(receiver.get()));

    ScopedReceiver unconnected(nullptr);
    EXPECT_EQ(0, NDIlib_recv_get_no_connections(unconnected.get()));
    EXPECT_EQ(0, NDIlib_send_get_no_connections(sender.get(), 0));
}

TEST_F(RuntimeStreaming, ReceiverFollowsItsSourceComingAndGoing) {
    NDIlib_source_t later;
    // The source structure only points at this string, so it must stay alive until the receiver
    // has been created.
    const std::string name = fullName("later");
    later.p_ndi_name = name.c_str();
    ScopedReceiver receiver(&later);
    // No such sender exists yet. The receiver remembers the source it was asked for and connects
    // when it appears, without another connect call.
    EXPECT_EQ(0, NDIlib_recv_get_no_connections(receiver.get()));
    {
        ScopedSender sender("later");
        EXPECT_EQ(1, NDIlib_recv_get_no_connections(receiver.get()));
        EXPECT_EQ(name, rt::receiverInfo(receiver.get()).connectedName);
    }
    // The sender was destroyed at the end of the block. The receiver loses the connection but
    // keeps the wish, so the next sender of that name is picked up too.
    EXPECT_EQ(0, NDIlib_recv_get_no_connections(receiver.get()));
    EXPECT_FALSE(rt::receiverInfo(receiver.get()).connected);
    ScopedSender again("later");
    EXPECT_EQ(1, NDIlib_recv_get_no_connections(receiver.get()));
}

// A 2x1 UYVY frame (one pixel pair): Y 63/63 with Cb 102, Cr 240 is BT.709 pure red.
struct FormatCase {
    // One conversion to check. Both pixel lists describe two pixels in one row, because UYVY
    // shares its colour values between a pair of pixels.
    const char* name;
    NDIlib_FourCC_video_type_e sent;
    std::vector<uint8_t> sentPixels;  // two pixels
    int colorFormat;
    NDIlib_FourCC_video_type_e delivered;
    std::vector<uint8_t> deliveredPixels;
};

TEST_F(RuntimeStreaming, VideoArrivesInTheAskedColourFormat) {
    // Bytes run Cb, Y, Cr, Y. With the usual BT.709 video range factors, Y 63 gives about 54.7.
    // Red is 54.7 + 200.8, limited to 255, green is 54.7 + 5.5 - 59.7, rounded to 1, and blue
    // falls just below 0 and becomes 0.
    const std::vector<uint8_t> uyvyRed = {102, 63, 240, 63};
    // The fourth byte of each converted pixel is expected to be 255, although the target format
    // has no alpha.
    const std::vector<uint8_t> bgraRed = {0, 1, 255, 255, 0, 1, 255, 255};
    const std::vector<uint8_t> rgbaRed = {255, 1, 0, 255, 255, 1, 0, 255};
    // Alpha and the exact blue/red positions must survive a swap.
    const std::vector<uint8_t> bgraMixed = {10, 20, 30, 40, 50, 60, 70, 80};
    // Bytes 0 and 2 of each pixel trade places while green and alpha stay, so 10, 20, 30, 40
    // becomes 30, 20, 10, 40.
    const std::vector<uint8_t> rgbaMixed = {30, 20, 10, 40, 70, 60, 50, 80};
    // Pure red without the rounding error of the other lists. Converting it gives Y 62.6, Cb 102.4
    // and Cr 240, which round to the UYVY bytes above.
    const std::vector<uint8_t> bgrxRed = {0, 0, 255, 0, 0, 0, 255, 0};
    // The asked format names one layout for frames without alpha and one for frames with it. With
    // BGRX_BGRA, UYVY input arrives as BGRX while BGRA input stays BGRA.
    const FormatCase cases[] = {
        {"UYVY as BGRX", NDIlib_FourCC_video_type_UYVY, uyvyRed, NDIlib_recv_color_format_BGRX_BGRA,
         NDIlib_FourCC_video_type_BGRX, bgraRed},
        {"UYVY as RGBX", NDIlib_FourCC_video_type_UYVY, uyvyRed, NDIlib_recv_color_format_RGBX_RGBA,
         NDIlib_FourCC_video_type_RGBX, rgbaRed},
        {"UYVY kept", NDIlib_FourCC_video_type_UYVY, uyvyRed, NDIlib_recv_color_format_UYVY_BGRA,
         NDIlib_FourCC_video_type_UYVY, uyvyRed},
        {"UYVY fastest", NDIlib_FourCC_video_type_UYVY, uyvyRed, NDIlib_recv_color_format_fastest,
         NDIlib_FourCC_video_type_UYVY, uyvyRed},
        {"BGRA kept", NDIlib_FourCC_video_type_BGRA, bgraMixed, NDIlib_recv_color_format_BGRX_BGRA,
         NDIlib_FourCC_video_type_BGRA, bgraMixed},
        {"BGRA as RGBA", NDIlib_FourCC_video_type_BGRA, bgraMixed,
         NDIlib_recv_color_format_RGBX_RGBA, NDIlib_FourCC_video_type_RGBA, rgbaMixed},
        {"RGBA as BGRA", NDIlib_FourCC_video_type_RGBA, rgbaMixed,
         NDIlib_recv_color_format_UYVY_BGRA, NDIlib_FourCC_video_type_BGRA, bgraMixed},
        {"BGRA under UYVY_RGBA", NDIlib_FourCC_video_type_BGRA, bgraMixed,
         NDIlib_recv_color_format_UYVY_RGBA, NDIlib_FourCC_video_type_RGBA, rgbaMixed},
        {"BGRX as UYVY", NDIlib_FourCC_video_type_BGRX, bgrxRed, NDIlib_recv_color_format_UYVY_BGRA,
         NDIlib_FourCC_video_type_UYVY, uyvyRed},
        {"BGRA best", NDIlib_FourCC_video_type_BGRA, bgraMixed, NDIlib_recv_color_format_best,
         NDIlib_FourCC_video_type_BGRA, bgraMixed},
    };
    ScopedSender sender("formats");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The colour format is fixed at creation, so each case needs its own receiver, which also
        // starts with an empty queue. The sender is shared.
        ScopedReceiver receiver(sender.source(),
                                static_cast<NDIlib_recv_color_format_e>(c.colorFormat));
        TestFrame frame(2, 1, c.sent);
        frame.pixels = c.sentPixels;
        // Assigning the vector may move its storage, so the frame has to be pointed at it again.
        frame.frame.p_data = frame.pixels.data();
        // With a single row the stride equals the whole buffer: 4 bytes for UYVY, 8 for the four
        // byte formats.
        frame.frame.line_stride_in_bytes = static_cast<int>(c.sentPixels.size());
        NDIlib_send_send_video_v2(sender.get(), &frame.frame);
        const auto got = captureVideo(receiver.get(), 0);
        ASSERT_EQ(NDIlib_frame_type_video, got.type);
        EXPECT_EQ(c.delivered, got.frame.FourCC);
        EXPECT_EQ(2, got.frame.xres);
        EXPECT_EQ(1, got.frame.yres);
        EXPECT_EQ(static_cast<int>(c.deliveredPixels.size()), got.frame.line_stride_in_bytes);
        EXPECT_EQ(c.deliveredPixels, got.bytes);
    }
}

TEST_F(RuntimeStreaming, PaddedRowsAndFrameFieldsAreKept) {
    ScopedSender sender("padded");
    ScopedReceiver receiver(sender.source(), NDIlib_recv_color_format_RGBX_RGBA);
    // Two rows of two BGRA pixels, each row padded to 12 bytes.
    std::vector<uint8_t> pixels = {1, 2,  3,  4,  5,  6,  7,  8,  0xEE, 0xEE, 0xEE, 0xEE,
                                   9, 10, 11, 12, 13, 14, 15, 16, 0xEE, 0xEE, 0xEE, 0xEE};
    NDIlib_video_frame_v2_t frame;
    frame.xres = 2;
    frame.yres = 2;
    frame.FourCC = NDIlib_FourCC_video_type_BGRA;
    frame.frame_rate_N = 50;
    frame.frame_rate_D = 1;
    frame.picture_aspect_ratio = 1.5f;
    frame.frame_format_type = NDIlib_frame_format_type_interleaved;
    frame.timecode = 1234;
    frame.p_data = pixels.data();
    frame.line_stride_in_bytes = 12;
    frame.p_metadata = "<frame/>";
    NDIlib_send_send_video_v2(sender.get(), &frame);

    NDIlib_video_frame_v2_t got;
    // Captured directly instead of through the helper, because the metadata text has to be read
    // before the frame is freed.
    ASSERT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v2(receiver.get(), &got, nullptr, nullptr, 0));
    EXPECT_EQ(NDIlib_FourCC_video_type_RGBA, got.FourCC);
    // Two pixels of 4 bytes each: the converted frame has tight rows, so 12 bytes a row become 8
    // and the whole image takes 16.
    EXPECT_EQ(8, got.line_stride_in_bytes);
    EXPECT_EQ((std::vector<uint8_t>{3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}),
              std::vector<uint8_t>(got.p_data, got.p_data + 16));
    EXPECT_EQ(50, got.frame_rate_N);
    EXPECT_EQ(1, got.frame_rate_D);
    EXPECT_FLOAT_EQ(1.5f, got.picture_aspect_ratio);
    EXPECT_EQ(NDIlib_frame_format_type_interleaved, got.frame_format_type);
    EXPECT_EQ(1234, got.timecode);
    // The test sets no timestamp on the sent frame, yet the captured one must carry a positive
    // value.
    EXPECT_GT(got.timestamp, 0);
    ASSERT_NE(nullptr, got.p_metadata);
    EXPECT_STREQ("<frame/>", got.p_metadata);
    NDIlib_recv_free_video_v2(receiver.get(), &got);

    // The sender's record describes the frame as it was sent, so the format here is still BGRA
    // although the receiver got RGBA.
    const rt::SenderInfo info = rt::senderInfo(sender.get());
    EXPECT_EQ(1, info.videoFramesSent);
    EXPECT_EQ(2, info.lastVideo.xres);
    EXPECT_EQ(NDIlib_FourCC_video_type_BGRA, info.lastVideo.FourCC);
    EXPECT_EQ(NDIlib_frame_format_type_interleaved, info.lastVideo.frame_format_type);
    EXPECT_EQ("<frame/>", info.lastVideo.metadata);
}

// One sender feeds three receivers. Each bandwidth step removes a kind: audio only loses video,
// metadata only loses audio as well, and metadata reaches all three.
TEST_F(RuntimeStreaming, BandwidthDecidesWhatArrives) {
    ScopedSender sender("bandwidth");
    ScopedReceiver full(sender.source());
    ScopedReceiver audioOnly(sender.source(), NDIlib_recv_color_format_fastest,
                             NDIlib_recv_bandwidth_audio_only);
    ScopedReceiver metadataOnly(sender.source(), NDIlib_recv_color_format_fastest,
                                NDIlib_recv_bandwidth_metadata_only);
    TestFrame frame(4, 2, NDIlib_FourCC_video_type_BGRA);
    NDIlib_send_send_video_v2(sender.get(), &frame.frame);
    // Room for 16 samples in each of two channels. The channel count itself is left at the frame's
    // default.
    std::vector<int16_t> samples(2 * 16, 100);
    NDIlib_audio_frame_interleaved_16s_t audio;
    audio.no_samples = 16;
    audio.p_data = samples.data();
    NDIlib_util_send_send_audio_interleaved_16s(sender.get(), &audio);
    NDIlib_metadata_frame_t metadata = metadataFrame("<hello/>");
    NDIlib_send_send_metadata(sender.get(), &metadata);

    struct Expect {
        const char* name;
        NDIlib_recv_instance_t receiver;
        int video, audio, metadata;
    };
    for (const Expect& e :
         {Expect{"highest", full.get(), 1, 1, 1}, Expect{"audio only", audioOnly.get(), 0, 1, 1},
          Expect{"metadata only", metadataOnly.get(), 0, 0, 1}}) {
        SCOPED_TRACE(e.name);
        NDIlib_recv_queue_t queue;
        // Reading the queue takes nothing out of it, so the counts show exactly what was
        // delivered.
        NDIlib_recv_get_queue(e.receiver, &queue);
        EXPECT_EQ(e.video, queue.video_frames);
        EXPECT_EQ(e.audio, queue.audio_frames);
        EXPECT_EQ(e.metadata, queue.metadata_frames);
    }
}

// Sends metadata, audio and video in that order. A capture takes the oldest frame among the kinds
// with a non-null pointer and leaves the others where they are.
TEST_F(RuntimeStreaming, CaptureReturnsTheOldestFrameOfTheKindsAsked) {
    ScopedSender sender("kinds");
    ScopedReceiver receiver(sender.source());
    NDIlib_metadata_frame_t metadata = metadataFrame("<first/>");
    NDIlib_send_send_metadata(sender.get(), &metadata);
    std::vector<float> planar(2 * 8, 0.25f);
    NDIlib_audio_frame_v2_t audio;
    audio.no_samples = 8;
    audio.p_data = planar.data();
    NDIlib_send_send_audio_v2(sender.get(), &audio);
    TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
    NDIlib_send_send_video_v2(sender.get(), &frame.frame);

    NDIlib_video_frame_v2_t video;
    NDIlib_metadata_frame_t gotMetadata;
    ASSERT_EQ(NDIlib_frame_type_metadata,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &gotMetadata, 0));
    EXPECT_STREQ("<first/>", gotMetadata.p_data);
    // The text has 8 characters and the length includes the terminating zero, although the sender
    // left the length unset.
    EXPECT_EQ(9, gotMetadata.length);
    NDIlib_recv_free_metadata(receiver.get(), &gotMetadata);
    // The audio frame is older than the video, but was not asked for.
    ASSERT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &gotMetadata, 0));
    NDIlib_recv_free_video_v2(receiver.get(), &video);
    EXPECT_EQ(NDIlib_frame_type_none,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &gotMetadata, 0));
    NDIlib_recv_queue_t queue;
    NDIlib_recv_get_queue(receiver.get(), &queue);
    // The captures that skipped the audio frame did not drop it.
    EXPECT_EQ(1, queue.audio_frames);
    // Asking for nothing returns nothing and takes nothing.
    EXPECT_EQ(NDIlib_frame_type_none,
              NDIlib_recv_capture_v2(receiver.get(), nullptr, nullptr, nullptr, 100));
    NDIlib_recv_get_queue(receiver.get(), &queue);
    EXPECT_EQ(1, queue.audio_frames);
}

TEST_F(RuntimeStreaming, CaptureWaitsAtMostItsTimeout) {
    ScopedSender sender("timeouts");
    ScopedReceiver receiver(sender.source());
    NDIlib_video_frame_v2_t video;
    EXPECT_EQ(NDIlib_frame_type_none,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, nullptr, 0));

    const auto start = Clock::now();
    // Nothing is sent during this wait, so it must use its whole timeout before returning none.
    EXPECT_EQ(NDIlib_frame_type_none,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, nullptr, 40));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(40));

    // A frame that arrives during the wait ends it.
    std::thread later([&sender] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The frame lives only inside this thread. That is enough, since a synchronous send is
        // done with the caller's pixels when it returns.
        TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
        NDIlib_send_send_video_v2(sender.get(), &frame.frame);
    });
    EXPECT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, nullptr, 10000));
    NDIlib_recv_free_video_v2(receiver.get(), &video);
    // The thread uses the sender by reference, so it must finish before the sender goes out of
    // scope.
    later.join();
}

// Sends the same samples twice with different reference levels, then captures one frame through
// the v2 call and the other through v3, so both audio layouts and both free calls are covered.
TEST_F(RuntimeStreaming, SixteenBitAudioArrivesAsPlanarFloat) {
    ScopedSender sender("audio");
    ScopedReceiver receiver(sender.source());
    // Interleaved: left 32767, -16384; right 0, 16384.
    std::vector<int16_t> samples = {32767, 0, -16384, 16384};
    NDIlib_audio_frame_interleaved_16s_t audio;
    audio.sample_rate = 44100;
    audio.no_channels = 2;
    audio.no_samples = 2;
    audio.p_data = samples.data();
    NDIlib_util_send_send_audio_interleaved_16s(sender.get(), &audio);
    // The factor is 10^(20/20) = 10, so a full scale sample that arrived as 1.0 now arrives as
    // 10.0.
    audio.reference_level = 20;  // the same values mean ten times the level
    NDIlib_util_send_send_audio_interleaved_16s(sender.get(), &audio);

    NDIlib_audio_frame_v2_t got;
    ASSERT_EQ(NDIlib_frame_type_audio,
              NDIlib_recv_capture_v2(receiver.get(), nullptr, &got, nullptr, 0));
    EXPECT_EQ(44100, got.sample_rate);
    EXPECT_EQ(2, got.no_channels);
    EXPECT_EQ(2, got.no_samples);
    // Each channel is a plane of 2 floats, 8 bytes. Left fills indexes 0 and 1, right fills 2 and
    // 3.
    EXPECT_EQ(8, got.channel_stride_in_bytes);
    EXPECT_FLOAT_EQ(1.0f, got.p_data[0]);
    // The divisor is 32767, so -16384 becomes about -0.50002, hence the small tolerance.
    EXPECT_NEAR(-0.5f, got.p_data[1], 1e-4);
    EXPECT_FLOAT_EQ(0.0f, got.p_data[2]);
    EXPECT_NEAR(0.5f, got.p_data[3], 1e-4);
    NDIlib_recv_free_audio_v2(receiver.get(), &got);

    NDIlib_audio_frame_v3_t v3;
    ASSERT_EQ(NDIlib_frame_type_audio,
              NDIlib_recv_capture_v3(receiver.get(), nullptr, &v3, nullptr, 0));
    EXPECT_EQ(NDIlib_FourCC_audio_type_FLTP, v3.FourCC);
    // The v3 frame exposes its data as bytes, so it has to be viewed as floats. The FourCC checked
    // above says that it holds planar floats.
    const float* planes = reinterpret_cast<const float*>(v3.p_data);
    EXPECT_NEAR(10.0f, planes[0], 1e-3);
    NDIlib_recv_free_audio_v3(receiver.get(), &v3);

    const auto counters = rt::receiverInfo(receiver.get()).counters;
    // Frames taken through v2 and v3 share these counters, and each was freed by the call of its
    // own version.
    EXPECT_EQ(2, counters.audio.captured);
    EXPECT_EQ(2, counters.audio.freed);
    EXPECT_EQ(0, counters.badFrees);
    EXPECT_EQ(2, rt::senderInfo(sender.get()).audioFramesSent);
    EXPECT_EQ(20, rt::senderInfo(sender.get()).lastAudio.reference_level);
}

// Going to 16 bit, a value is multiplied by 32767, divided by 10^(level/20), rounded and limited.
// At 20 dB, 1.0 gives 3276.7, so 3277. At -6 dB, 0.25 is nearly doubled and gives 16345.
TEST_F(RuntimeStreaming, AudioUtilityAppliesTheReferenceLevel) {
    struct Case {
        float in;
        int referenceLevel;
        int16_t out;
    };
    const Case cases[] = {
        {1.0f, 0, 32767},   {-1.0f, 0, -32767}, {0.5f, 0, 16384},      {2.0f, 0, 32767},
        {-2.0f, 0, -32768}, {0.0f, 0, 0},       {1.0f, 20, 3277},      {-1.0f, 20, -3277},
        {1.0f, -6, 32767},  {0.25f, -6, 16345}, {std::nanf(""), 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " at " + std::to_string(c.referenceLevel) + " dB");
        float in[2] = {c.in, 0.0f};  // one sample in each of two channels
        NDIlib_audio_frame_v2_t src;
        src.sample_rate = 48000;
        src.no_channels = 2;
        src.no_samples = 1;
        src.p_data = in;
        src.channel_stride_in_bytes = sizeof(float);
        // Filled with ones so that the zero expected in the second channel proves it was written.
        int16_t out[2] = {1, 1};
        NDIlib_audio_frame_interleaved_16s_t dst;
        dst.reference_level = c.referenceLevel;
        dst.p_data = out;
        NDIlib_util_audio_to_interleaved_16s_v2(&src, &dst);
        EXPECT_EQ(c.out, out[0]);
        EXPECT_EQ(0, out[1]);
        EXPECT_EQ(2, dst.no_channels);
        EXPECT_EQ(1, dst.no_samples);
        EXPECT_EQ(48000, dst.sample_rate);
    }

    // The way back: pairs of left and right are split into planes, left as 32767, 0 and right as
    // -32768, 16384.
    int16_t interleaved[4] = {32767, -32768, 0, 16384};
    NDIlib_audio_frame_interleaved_16s_t src;
    src.no_channels = 2;
    src.no_samples = 2;
    src.p_data = interleaved;
    float planes[4] = {};
    NDIlib_audio_frame_v2_t dst;
    dst.p_data = planes;
    NDIlib_util_audio_from_interleaved_16s_v2(&src, &dst);
    EXPECT_FLOAT_EQ(1.0f, planes[0]);
    EXPECT_FLOAT_EQ(0.0f, planes[1]);
    // -32768 divided by 32767 lies slightly below -1, and it is not limited.
    EXPECT_NEAR(-1.00003f, planes[2], 1e-5);
    EXPECT_NEAR(0.5f, planes[3], 1e-4);
    // The caller left the stride unset and the conversion fills it in: 2 samples of 4 bytes. The
    // caller's buffer must already hold both planes.
    EXPECT_EQ(8, dst.channel_stride_in_bytes);
}

// Connection metadata is kept by the sender and delivered to each receiver that connects. It
// arrives like ordinary metadata, so draining the queue between steps keeps one step's text out of
// the next check.
TEST_F(RuntimeStreaming, ConnectionMetadataReachesEachReceiverOnConnectAndWhenAdded) {
    ScopedSender sender("announcing");
    NDIlib_metadata_frame_t product = metadataFrame("<ndi_product name=\"a\"/>");
    NDIlib_send_add_connection_metadata(sender.get(), &product);
    ScopedReceiver first(sender.source());
    EXPECT_EQ(std::vector<std::string>{"<ndi_product name=\"a\"/>"}, drainMetadata(first.get()));

    // Added while connected: the connected receiver gets it now.
    NDIlib_metadata_frame_t extra = metadataFrame("<extra/>");
    NDIlib_send_add_connection_metadata(sender.get(), &extra);
    EXPECT_EQ(std::vector<std::string>{"<extra/>"}, drainMetadata(first.get()));

    // Clear and add as a pair: later receivers get only the new text.
    NDIlib_send_clear_connection_metadata(sender.get());
    NDIlib_metadata_frame_t replaced = metadataFrame("<ndi_product name=\"b\"/>");
    NDIlib_send_add_connection_metadata(sender.get(), &replaced);
    ScopedReceiver second(sender.source());
    EXPECT_EQ(std::vector<std::string>{"<ndi_product name=\"b\"/>"}, drainMetadata(second.get()));
    EXPECT_EQ(std::vector<std::string>{"<ndi_product name=\"b\"/>"},
              rt::senderInfo(sender.get()).connectionMetadata);

    // Reconnecting announces again.
    NDIlib_recv_connect(first.get(), nullptr);
    // This receiver was connected when the replacement text was added, so that text may still be
    // queued. Taking it out now means that the next check sees only what the reconnect delivers.
    drainMetadata(first.get());
    NDIlib_recv_connect(first.get(), sender.source());
    EXPECT_EQ(std::vector<std::string>{"<ndi_product name=\"b\"/>"}, drainMetadata(first.get()));
    // No terminating zero within the length: nothing beyond it is read.
    NDIlib_metadata_frame_t cut = metadataFrame("<ab/>tail");
    // Cuts the text after "<ab/>", which is 5 characters, so "tail" must not arrive.
    cut.length = 5;
    NDIlib_send_send_metadata(sender.get(), &cut);
    EXPECT_EQ(std::vector<std::string>{"<ab/>"}, drainMetadata(first.get()));
}

TEST_F(RuntimeStreaming, TallyAndUpstreamMetadataAreKeptBySender) {
    ScopedSender sender("tally");
    ScopedReceiver program(sender.source());
    ScopedReceiver preview(sender.source());
    NDIlib_tally_t tally;
    // No receiver has set a tally yet, so there is no change to report.
    EXPECT_FALSE(NDIlib_send_get_tally(sender.get(), &tally, 0));

    NDIlib_tally_t onProgram;
    onProgram.on_program = true;
    EXPECT_TRUE(NDIlib_recv_set_tally(program.get(), &onProgram));
    NDIlib_tally_t onPreview;
    onPreview.on_preview = true;
    EXPECT_TRUE(NDIlib_recv_set_tally(preview.get(), &onPreview));
    // The sender reports the combination of its receivers: program comes from one and preview from
    // the other, and both flags are set.
    EXPECT_TRUE(NDIlib_send_get_tally(sender.get(), &tally, 0));
    EXPECT_TRUE(tally.on_program);
    EXPECT_TRUE(tally.on_preview);
    // The call before took the change, so this one waits its 10 ms and returns false.
    EXPECT_FALSE(NDIlib_send_get_tally(sender.get(), &tally, 10));

    NDIlib_metadata_frame_t up = metadataFrame("<ndi_hwaccel enabled=\"true\"/>");
    EXPECT_TRUE(NDIlib_recv_send_metadata(program.get(), &up));
    NDIlib_metadata_frame_t got;
    ASSERT_EQ(NDIlib_frame_type_metadata, NDIlib_send_capture(sender.get(), &got, 0));
    EXPECT_STREQ("<ndi_hwaccel enabled=\"true\"/>", got.p_data);
    NDIlib_send_free_metadata(sender.get(), &got);
    // A captured upstream text leaves the queue, although the sender's record below still lists
    // it.
    EXPECT_EQ(NDIlib_frame_type_none, NDIlib_send_capture(sender.get(), &got, 0));

    // A receiver that leaves takes its tally along; a disconnected one sends nothing upstream.
    preview.reset();
    rt::SenderInfo info = rt::senderInfo(sender.get());
    EXPECT_TRUE(info.tally.on_program);
    EXPECT_FALSE(info.tally.on_preview);
    // Destroying the receiver changed the combined tally but does not count as an update. The two
    // updates are the set calls, and the last of them was the preview one.
    EXPECT_EQ(2, info.tallyUpdates);
    EXPECT_TRUE(info.lastTally.on_preview);
    EXPECT_EQ(std::vector<std::string>{"<ndi_hwaccel enabled=\"true\"/>"}, info.receivedMetadata);
    NDIlib_recv_connect(program.get(), nullptr);
    EXPECT_FALSE(NDIlib_recv_send_metadata(program.get(), &up));
    // Still one text: the refused send left no trace in the sender's record.
    EXPECT_EQ(1u, rt::senderInfo(sender.get()).receivedMetadata.size());
    EXPECT_FALSE(rt::senderInfo(sender.get()).tally.on_program);

    // The receiver's tally is applied when it connects.
    NDIlib_recv_connect(program.get(), sender.source());
    EXPECT_TRUE(rt::senderInfo(sender.get()).tally.on_program);
}

TEST_F(RuntimeStreaming, StalledReceiverDropsTheOldestFramesAndCountsThem) {
    // The limits are for video, audio and metadata in that order. Three different numbers make
    // sure that a mix-up between kinds would show.
    rt::setQueueLimits(4, 3, 2);
    ScopedSender sender("flood");
    ScopedReceiver receiver(sender.source());
    TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
    std::vector<float> planar(2 * 4, 0.0f);
    NDIlib_audio_frame_v2_t audio;
    audio.no_samples = 4;
    audio.p_data = planar.data();
    // Nothing is captured during the loop, so each queue overflows at its own limit. The index
    // goes into the timecodes and the text so that the surviving frames can be told apart.
    for (int i = 0; i < 10; ++i) {
        frame.frame.timecode = i;
        NDIlib_send_send_video_v2(sender.get(), &frame.frame);
        audio.timecode = i;
        NDIlib_send_send_audio_v2(sender.get(), &audio);
        const std::string text = "<n i=\"" + std::to_string(i) + "\"/>";
        NDIlib_metadata_frame_t metadata = metadataFrame(text.c_str());
        NDIlib_send_send_metadata(sender.get(), &metadata);
    }
    NDIlib_recv_queue_t queue;
    NDIlib_recv_get_queue(receiver.get(), &queue);
    EXPECT_EQ(4, queue.video_frames);
    EXPECT_EQ(3, queue.audio_frames);
    EXPECT_EQ(2, queue.metadata_frames);
    NDIlib_recv_performance_t total, dropped;
    NDIlib_recv_get_performance(receiver.get(), &total, &dropped);
    // The totals include dropped frames. With 10 sent of each kind and 4, 3 and 2 kept, the
    // dropped counts are 6, 7 and 8.
    EXPECT_EQ(10, total.video_frames);
    EXPECT_EQ(10, total.audio_frames);
    EXPECT_EQ(10, total.metadata_frames);
    EXPECT_EQ(6, dropped.video_frames);
    EXPECT_EQ(7, dropped.audio_frames);
    EXPECT_EQ(8, dropped.metadata_frames);

    // The newest frames are the ones left, oldest first.
    const auto got = captureVideo(receiver.get(), 0);
    // Video frames 6 to 9 are left, so the oldest has timecode 6. Audio keeps 7 to 9 and metadata
    // keeps 8 and 9.
    EXPECT_EQ(6, got.frame.timecode);
    NDIlib_audio_frame_v2_t gotAudio;
    ASSERT_EQ(NDIlib_frame_type_audio,
              NDIlib_recv_capture_v2(receiver.get(), nullptr, &gotAudio, nullptr, 0));
    EXPECT_EQ(7, gotAudio.timecode);
    NDIlib_recv_free_audio_v2(receiver.get(), &gotAudio);
    EXPECT_EQ((std::vector<std::string>{"<n i=\"8\"/>", "<n i=\"9\"/>"}),
              drainMetadata(receiver.get()));
}

// Three frames are captured and then freed in right and wrong ways. The runtime must count each
// mistake on the instance it was made on, and a wrong free must not release the frame.
TEST_F(RuntimeStreaming, CountersProveEveryFrameFreedOnceOnItsInstance) {
    ScopedSender sender("counted");
    ScopedReceiver receiver(sender.source());
    ScopedReceiver other(sender.source());
    TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
    for (int i = 0; i < 3; ++i) {
        NDIlib_send_send_video_v2(sender.get(), &frame.frame);
    }
    NDIlib_video_frame_v2_t a, b, c;
    ASSERT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v3(receiver.get(), &a, nullptr, nullptr, 0));
    ASSERT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v3(receiver.get(), &b, nullptr, nullptr, 0));
    ASSERT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v3(receiver.get(), &c, nullptr, nullptr, 0));
    NDIlib_recv_free_video_v2(receiver.get(), &a);
    NDIlib_recv_free_video_v2(receiver.get(), &a);  // twice
    NDIlib_recv_free_video_v2(other.get(), &b);     // on the wrong instance
    NDIlib_metadata_frame_t asMetadata;
    // Passes a video frame's memory off as metadata text, so the pointer is known to the receiver
    // but belongs to another kind.
    asMetadata.p_data = reinterpret_cast<char*>(c.p_data);
    NDIlib_recv_free_metadata(receiver.get(), &asMetadata);  // with the wrong call
    // Still succeeds, because the attempt on the other receiver did not release this frame.
    NDIlib_recv_free_video_v2(receiver.get(), &b);

    rt::ReceiverCounters counters = rt::receiverInfo(receiver.get()).counters;
    EXPECT_EQ(3, counters.video.captured);
    // Two correct frees leave one of three frames outstanding. The repeated free and the wrong
    // call are this receiver's two bad frees, and the third mistake counts on the other receiver.
    EXPECT_EQ(2, counters.video.freed);
    EXPECT_EQ(1, counters.video.outstanding());
    EXPECT_EQ(2, counters.badFrees);
    EXPECT_EQ(1, rt::receiverInfo(other.get()).counters.badFrees);

    receiver.reset();  // with c still out
    const auto all = rt::receivers();
    ASSERT_EQ(2u, all.size());
    // Records stay in creation order after a destroy, so index 0 is the receiver just destroyed.
    // Its handle is cleared, and the frame never freed is noted.
    EXPECT_FALSE(all[0].alive);
    EXPECT_EQ(nullptr, all[0].instance);
    EXPECT_EQ(1, all[0].outstandingAtDestroy);
}

// Injection puts frames straight into a receiver's queue, without a sender or a connection. This
// allows frames that a normal send would reject, such as one without pixels.
TEST_F(RuntimeStreaming, InjectedFramesArriveAsGiven) {
    ScopedReceiver receiver(nullptr, NDIlib_recv_color_format_BGRX_BGRA);
    NDIlib_video_frame_v2_t noPixels;
    noPixels.xres = 16;
    noPixels.yres = 8;
    noPixels.FourCC = NDIlib_FourCC_video_type_UYVY;
    noPixels.line_stride_in_bytes = 32;
    ASSERT_TRUE(rt::injectVideoFrame(receiver.get(), noPixels));
    std::vector<uint8_t> uyvy(4, 0x10);
    // Copies the other fields. Its pixels are a single UYVY pair, 4 bytes for a 2x1 frame.
    NDIlib_video_frame_v2_t withPixels = noPixels;
    withPixels.xres = 2;
    withPixels.yres = 1;
    withPixels.line_stride_in_bytes = 4;
    withPixels.p_data = uyvy.data();
    ASSERT_TRUE(rt::injectVideoFrame(receiver.get(), withPixels));
    ASSERT_TRUE(rt::injectMetadataFrame(receiver.get(), nullptr));
    ASSERT_TRUE(rt::injectFrameType(receiver.get(), NDIlib_frame_type_error));

    NDIlib_video_frame_v2_t video;
    NDIlib_metadata_frame_t metadata;
    // The error was injected last but comes out first, so an injected frame type goes ahead of the
    // queued frames.
    EXPECT_EQ(NDIlib_frame_type_error,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &metadata, 0));
    ASSERT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &metadata, 0));
    EXPECT_EQ(nullptr, video.p_data);
    EXPECT_EQ(16, video.xres);
    // A frame without pixels still has to be freed. It was captured like the others, and the check
    // at the end expects nothing outstanding.
    NDIlib_recv_free_video_v2(receiver.get(), &video);
    ASSERT_EQ(NDIlib_frame_type_video,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &metadata, 0));
    // No conversion for injected frames, even though BGRX was asked for.
    EXPECT_EQ(NDIlib_FourCC_video_type_UYVY, video.FourCC);
    ASSERT_NE(nullptr, video.p_data);
    EXPECT_EQ(0x10, video.p_data[3]);
    NDIlib_recv_free_video_v2(receiver.get(), &video);
    ASSERT_EQ(NDIlib_frame_type_metadata,
              NDIlib_recv_capture_v3(receiver.get(), &video, nullptr, &metadata, 0));
    EXPECT_EQ(nullptr, metadata.p_data);
    NDIlib_recv_free_metadata(receiver.get(), &metadata);

    const auto counters = rt::receiverInfo(receiver.get()).counters;
    EXPECT_EQ(0, counters.outstanding());
    EXPECT_EQ(0, counters.badFrees);
    // Without a receiver there is no queue to put the frame in, and the call reports that by
    // returning false.
    EXPECT_FALSE(rt::injectMetadataFrame(nullptr, "<x/>"));
}

// An asynchronous frame reaches the receivers at once; the runtime may still read the
// caller's memory until the next send or flush, but nobody waits for that send.
TEST_F(RuntimeStreaming, AsyncFrameIsDeliveredAtOnceAndHeldUntilTheNextSendOrFlush) {
    ScopedSender sender("async");
    ScopedReceiver receiver(sender.source());
    TestFrame first(2, 1, NDIlib_FourCC_video_type_BGRA, 0x10);
    NDIlib_send_send_video_async_v2(sender.get(), &first.frame);
    NDIlib_recv_queue_t queue;
    NDIlib_recv_get_queue(receiver.get(), &queue);
    // The frame is already in the queue, although no second send or flush has followed.
    EXPECT_EQ(1, queue.video_frames);
    EXPECT_EQ(1, rt::senderInfo(sender.get()).videoFramesSent);
    auto got = captureVideo(receiver.get(), 0);
    ASSERT_EQ(NDIlib_frame_type_video, got.type);
    EXPECT_EQ(std::vector<uint8_t>(8, 0x10), got.bytes);

    // The last frame of a burst arrives without another send; the flush sends nothing more.
    std::fill(first.pixels.begin(), first.pixels.end(), 0x20);
    TestFrame second(2, 1, NDIlib_FourCC_video_type_BGRA, 0x30);
    NDIlib_send_send_video_async_v2(sender.get(), &first.frame);
    NDIlib_send_send_video_async_v2(sender.get(), &second.frame);
    EXPECT_EQ(0x20, captureVideo(receiver.get(), 0).bytes.at(0));
    EXPECT_EQ(0x30, captureVideo(receiver.get(), 0).bytes.at(0));
    NDIlib_send_send_video_async_v2(sender.get(), nullptr);  // flush
    EXPECT_EQ(NDIlib_frame_type_none, captureVideo(receiver.get(), 0).type);

    // Asynchronous and synchronous sends arrive in the order they were made.
    NDIlib_send_send_video_async_v2(sender.get(), &first.frame);
    // This send also ends the hold on the first frame's memory, which goes out of scope before the
    // sender does.
    NDIlib_send_send_video_v2(sender.get(), &second.frame);
    EXPECT_EQ(0x20, captureVideo(receiver.get(), 0).bytes.at(0));
    EXPECT_EQ(0x30, captureVideo(receiver.get(), 0).bytes.at(0));
    // One frame, then a burst of two, then one asynchronous and one synchronous send make 5. The
    // flush is not counted.
    EXPECT_EQ(5, rt::senderInfo(sender.get()).videoFramesSent);
}

// A clocked sender sends no faster than its frame rate, rates below one frame a second
// included; frames that come on time after late or early ones are not held back.
TEST_F(RuntimeStreaming, ClockedVideoIsPacedToTheFrameRate) {
    struct Case {
        const char* name;
        int rateN;
        int rateD;
        int frames;
        // The least time the calls, made back to back, take together.
        std::chrono::milliseconds atLeast;
    };
    const Case cases[] = {
        // One frame may go an interval early, so n frames take n - 2 intervals at least.
        {"50 fps", 50, 1, 12, std::chrono::milliseconds(200)},
        {"0.4 fps", 2, 5, 3, std::chrono::milliseconds(2500)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new sender for each case starts with a fresh schedule, so the first case's timing
        // can't carry over.
        ScopedSender clocked("clocked", true);
        EXPECT_TRUE(rt::senderInfo(clocked.get()).clockVideo);
        TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
        frame.frame.frame_rate_N = c.rateN;
        frame.frame.frame_rate_D = c.rateD;
        const auto start = Clock::now();
        // The calls are made without pauses, so the time that passes comes from the sender's
        // pacing.
        for (int i = 0; i < c.frames; ++i) {
            NDIlib_send_send_video_v2(clocked.get(), &frame.frame);
        }
        EXPECT_GE(millisecondsSince(start), c.atLeast.count());
    }

    // Frames 100 ms apart at 10 fps, the second 60 ms late: the third, on its own time,
    // goes at once instead of 100 ms after the late one.
    ScopedSender clocked("on time", true);
    TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
    frame.frame.frame_rate_N = 10;
    frame.frame.frame_rate_D = 1;
    const auto start = Clock::now();
    NDIlib_send_send_video_v2(clocked.get(), &frame.frame);
    // Sleeping until fixed points after the start keeps the test's own delays from adding up from
    // frame to frame.
    std::this_thread::sleep_until(start + std::chrono::milliseconds(160));
    NDIlib_send_send_video_v2(clocked.get(), &frame.frame);
    std::this_thread::sleep_until(start + std::chrono::milliseconds(200));
    const auto third = Clock::now();
    NDIlib_send_send_video_v2(clocked.get(), &frame.frame);
    EXPECT_LT(millisecondsSince(third), 40);

    // Jitter both ways at 5 fps: a frame 80 ms late, a later one 120 ms early. Had the late
    // one started the schedule again, every frame on its source's time after the early one
    // would wait 80 ms.
    ScopedSender jittered("jittered", true);
    // Only the numerator changes. The denominator is still 1 from above, so the interval is 200
    // ms.
    frame.frame.frame_rate_N = 5;
    const auto begin = Clock::now();
    // The frame at 1000 is the seventh and due at 6 x 200 = 1200, and one interval early is
    // allowed, so it goes at once. With a schedule restarted at 480 it would be due at 1280 and
    // held until 1080.
    for (int at : {0, 200, 480, 600, 800, 880, 1000, 1200, 1400, 1600}) {
        std::this_thread::sleep_until(begin + std::chrono::milliseconds(at));
        const auto sent = Clock::now();
        NDIlib_send_send_video_v2(jittered.get(), &frame.frame);
        // The earlier frames only set up the lateness and the early arrival, and they are not
        // timed.
        if (at >= 1000) {
            EXPECT_LT(millisecondsSince(sent), 40) << "the frame at " << at << " ms";
        }
    }

    // At 20 fps the sender is held up 150 ms and sends the four frames that waited meanwhile
    // back to back: they catch up, and the frames after them on their time wait for nothing.
    // Had the first of them started the schedule again, each frame from the third on would
    // wait 50 ms, for good.
    ScopedSender held("held up", true);
    frame.frame.frame_rate_N = 20;
    const auto origin = Clock::now();
    // The interval is 50 ms, so the four frames sent at 300 were due at 150, 200, 250 and 300. The
    // next one is due at 350, exactly when it comes, so the delay leaves no lasting shift.
    for (int at : {0, 50, 100, 300, 300, 300, 300, 350, 400, 450}) {
        std::this_thread::sleep_until(origin + std::chrono::milliseconds(at));
        const auto sent = Clock::now();
        NDIlib_send_send_video_v2(held.get(), &frame.frame);
        // The limit is half an interval, well below the 50 ms wait that a restarted schedule would
        // cause.
        EXPECT_LT(millisecondsSince(sent), 25) << "a frame at " << at << " ms";
    }
}

// A source that paces its frames itself (a display capture: each frame comes a while after
// the send before returned) and sent a frame too many is not held behind its own time for
// good: once its frames have come at the rate for a while, the schedule booked ahead of them
// is dropped. A source whose frames wait behind each other is still held to the rate.
TEST_F(RuntimeStreaming, AClockedSourceOnItsOwnTimeIsNotHeldBehindForGood) {
    ScopedSender clocked("own time", true);
    TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
    frame.frame.frame_rate_N = 50;  // 20 ms
    frame.frame.frame_rate_D = 1;
    // The first frame 12 ms late for its source's clock, a frame too many at 45 ms, then one
    // every 20 ms: before, each of those waited the 12 ms for good. The schedule is dropped
    // after 2 s of such frames; a wake of this thread late by most of a period looks like a
    // frame that was waiting and counts them from there again, so the frames are measured
    // well after that (measured from 2.9 s, the test failed once in twenty runs under Wine
    // beside other tests).
    const auto origin = Clock::now();
    std::vector<double> waits;
    std::vector<int> times{12, 20, 40, 45};
    for (int at = 60; at <= 6400; at += 20) {
        times.push_back(at);
    }
    for (int at : times) {
        std::this_thread::sleep_until(origin + std::chrono::milliseconds(at));
        const auto sent = Clock::now();
        NDIlib_send_send_video_v2(clocked.get(), &frame.frame);
        if (at >= 5900) {
            waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
        }
    }
    std::sort(waits.begin(), waits.end());
    EXPECT_LT(waits[waits.size() / 2], 4.0) << "the median wait of the frames after 5.9 s";

    // Frames 5 % faster than the rate: they soon wait behind each other, and 3 s carry no
    // more frames than the rate allows, the frame of leeway included.
    ScopedSender faster("faster", true);
    const auto begin = Clock::now();
    int sentInTime = 0;
    for (int i = 0; i < 170; ++i) {
        std::this_thread::sleep_until(begin + std::chrono::microseconds(19000 * i));
        NDIlib_send_send_video_v2(faster.get(), &frame.frame);
        if (Clock::now() - begin <= std::chrono::milliseconds(3000)) {
            ++sentInTime;
        }
    }
    EXPECT_LE(sentInTime, 152);
}

// A slow rate may hold a send for seconds; destroying the sender ends that wait.
TEST_F(RuntimeStreaming, DestroyingAClockedSenderEndsItsPacingWait) {
    ScopedSender clocked("slow", true);
    TestFrame frame(2, 2, NDIlib_FourCC_video_type_BGRA);
    frame.frame.frame_rate_N = 1;
    frame.frame.frame_rate_D = 8;  // one frame in 8 s
    NDIlib_send_send_video_v2(clocked.get(), &frame.frame);
    // The second frame may go one interval early, so it returns at once too. The third, sent
    // below, has to wait about 8 s.
    NDIlib_send_send_video_v2(clocked.get(), &frame.frame);
    const auto start = Clock::now();
    // Taken before the thread starts, because reset() clears the owner's handle and the thread
    // must not read that at the same time.
    NDIlib_send_instance_t instance = clocked.get();
    std::thread waiting([instance, &frame] { NDIlib_send_send_video_v2(instance, &frame.frame); });
    // Gives the thread time to enter its wait. If it is later than that, it finds a destroyed
    // handle and returns at once, so the result is the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    clocked.reset();
    waiting.join();
    // Half of the 8 s interval: enough room for a slow machine, yet far too short for the full
    // wait.
    EXPECT_LT(millisecondsSince(start), 4000);
}

TEST_F(RuntimeStreaming, SenderWaitsUpToItsTimeoutForAConnection) {
    ScopedSender sender("waiting");
    auto start = Clock::now();
    // With no receiver connected, the call must wait out its 30 ms before returning 0.
    EXPECT_EQ(0, NDIlib_send_get_no_connections(sender.get(), 30));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

    std::thread connector([&sender] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ScopedReceiver receiver(sender.source());
        // Keeps the receiver alive while the main thread wakes and counts it. Without this pause
        // the connection could be gone before it is seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    EXPECT_EQ(1, NDIlib_send_get_no_connections(sender.get(), 10000));
    connector.join();
    // The thread has ended and its receiver with it, so the count is back to zero.
    EXPECT_EQ(0, NDIlib_send_get_no_connections(sender.get(), 0));
}

// A frame without pixels, one of zero width and audio without samples must not reach the receiver.
// The send calls return nothing, so the outcome is read from the queue and the journal.
TEST_F(RuntimeStreaming, UnreadableFramesAreRejected) {
    ScopedSender sender("rejecting");
    ScopedReceiver receiver(sender.source());
    NDIlib_video_frame_v2_t empty;
    empty.xres = 4;
    empty.yres = 4;
    NDIlib_send_send_video_v2(sender.get(), &empty);  // no pixels
    TestFrame zeroSize(2, 2, NDIlib_FourCC_video_type_BGRA);
    zeroSize.frame.xres = 0;
    NDIlib_send_send_video_v2(sender.get(), &zeroSize.frame);
    NDIlib_audio_frame_interleaved_16s_t noSamples;
    NDIlib_util_send_send_audio_interleaved_16s(sender.get(), &noSamples);
    NDIlib_recv_queue_t queue;
    NDIlib_recv_get_queue(receiver.get(), &queue);
    EXPECT_EQ(0, queue.video_frames);
    EXPECT_EQ(0, queue.audio_frames);
    // Rejected sends are still recorded, and the outcome is part of the arguments text.
    EXPECT_EQ(2u, rt::journal("NDIlib_send_send_video_v2").size());
    for (const auto& entry : rt::journal("NDIlib_send_send_video_v2")) {
        EXPECT_NE(std::string::npos, entry.arguments.find("-> rejected"));
    }

    // A zero stride means the format's own.
    TestFrame noStride(2, 1, NDIlib_FourCC_video_type_UYVY);
    noStride.frame.line_stride_in_bytes = 0;
    NDIlib_send_send_video_v2(sender.get(), &noStride.frame);
    const auto got = captureVideo(receiver.get(), 0);
    // The row length is worked out from the format: 2 pixels of 2 bytes each give 4.
    EXPECT_EQ(4, got.frame.line_stride_in_bytes);
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
namespace {

using RuntimeStreamingDeathTest = RuntimeStreaming;

// The held asynchronous frame is read again at the next send or flush, so a caller who frees
// it before then is caught there.
TEST_F(RuntimeStreamingDeathTest, AsyncFrameFreedTooEarlyIsCaught) {
    // The statement runs in a program started anew: a forked child would have a runtime of
    // its own, without the instances made here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScopedSender sender("early free");
    ScopedReceiver receiver(sender.source());
    EXPECT_DEATH(
        {
            auto frame = std::make_unique<TestFrame>(64, 4, NDIlib_FourCC_video_type_BGRA);
            NDIlib_send_send_video_async_v2(sender.get(), &frame->frame);
            frame.reset();
            NDIlib_send_send_video_async_v2(sender.get(), nullptr);
        },
        "heap-use-after-free");
}

}  // namespace
#endif
