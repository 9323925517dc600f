/*
 * Exercises NDISender from creation to release, with a RemoteReceiver at the other end and the
 * runtime's test hooks watching in between. Frames go in either directly through sendData or
 * through the sender's buffer queue, from which a sending thread takes them once sending is
 * enabled. Results are checked in three places: what the receiver captured, which runtime calls
 * the journal holds, and which log lines LogCapture saw. The order of steps matters throughout: a
 * receiver must be connected before a frame is sent, since frames without one are dropped, and the
 * journal or log is cleared right before the part under test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ndi/sending/NDISender.h"
#include "tests/ndi/sending/RemoteReceiver.h"
#include "tests/ndi/sending/SendingFixture.h"
#include "tests/support/LogCapture.h"

using korvel::logging::Fatal;
using korvel::logging::Verbose;
using korvel::test::LogCapture;

namespace {

// Compared as an exact string, so the spacing counts: the seven attributes are separated by six
// gaps of 14 spaces each, and one space more or less fails the test.
const std::string ProductMetadata =
    "<ndi_product long_name=\"korvel NDI\"" + std::string(14, ' ') + "short_name=\"korvel NDI\"" +
    std::string(14, ' ') + "manufacturer=\"korvel GmbH\"" + std::string(14, ' ') +
    "version=\"1.000.000\"" + std::string(14, ' ') + "session=\"default\"" + std::string(14, ' ') +
    "model_name=\"none\"" + std::string(14, ' ') + "serial=\"none\"/>";

// Turns off video clocking, which the default settings have on, so that the runtime does not pace
// the sends and the tests run as fast as frames are handed over. The argument picks between the
// plain and the asynchronous send call.
NDISenderSettings unclocked(bool async) {
    NDISenderSettings settings;
    settings.async = async;
    settings.clockVideo = false;
    return settings;
}

// Leaves bytesPerPixel alone, because the sender derives it from the FourCC. Many tests pass 0 for
// width and height, which makes their first frame a change of geometry.
VideoDescription description(uint32_t width, uint32_t height, NDIFourCC fourCC, float fps) {
    VideoDescription result;
    result.width = width;
    result.height = height;
    result.fourCC = fourCC;
    result.frameRate = fps;
    return result;
}

// Fills a buffer obtained from the sender's queue the way producers do.
void commitFrame(NDISender& sender, unsigned height, unsigned stride,
                 const std::vector<uint8_t>& bytes) {
    // A null result is normal: a new queue has no used buffer to hand back yet, and a stopped
    // sender has no queue at all. The producer then brings its own buffer.
    std::shared_ptr<Buffer> buffer = sender.getWriteBuffer();
    if (!buffer) {
        buffer = std::make_shared<Buffer>();
    }
    // The lock spans both create and the copy, since create may replace the memory the sender
    // would otherwise still be reading.
    buffer->lock();
    buffer->create(height, stride);
    // Nothing checks the size here, so bytes must not exceed height times stride. For example, 64
    // rows of 256 bytes take exactly the 16384 bytes of a 64x64 BGRA frame.
    std::memcpy(buffer->getBuffer(), bytes.data(), bytes.size());
    buffer->unlock();
    sender.commitWriteBuffer(buffer);
}

}  // namespace

// The id belongs to the object and not to the runtime instance: it is given on construction, so
// the refused creation neither uses up a number nor gives one back. The expected 0 relies on the
// count starting from zero for this test.
TEST_F(SendingTest, IdsCountUpAlsoAcrossAFailedCreation) {
    LogCapture log;
    NDISender first;
    EXPECT_EQ(first.getId(), 0);
    // Affects one creation only, which is why the second sender can be accepted without resetting
    // anything.
    ndi_runtime_test::failSendCreate(ndi_runtime_test::CreateFailure::Next);
    EXPECT_FALSE(first.createSender("refused"));
    EXPECT_TRUE(log.contains(Fatal, "Failed to create NDI sender 'refused'"));
    NDISender second;
    EXPECT_EQ(second.getId(), 1);
    EXPECT_TRUE(second.createSender("accepted"));
    EXPECT_EQ(NDISender::SenderCount, 2);
}

TEST_F(SendingTest, PublishesTheDefaultNameWithTheProductMetadataUntilReplaced) {
    NDISender sender;
    EXPECT_EQ(sender.getName(), "NDI Stream");
    // A null name keeps the name the sender already has, here the default one.
    ASSERT_TRUE(sender.createSender(nullptr));
    ndi_runtime_test::SenderInfo info;
    ASSERT_TRUE(ndi_runtime_test::findSender("NDI Stream", &info));
    EXPECT_EQ(info.connectionMetadata, std::vector<std::string>{ProductMetadata});
    // The default settings let the runtime pace video but not audio.
    EXPECT_FALSE(info.clockAudio);
    EXPECT_TRUE(info.clockVideo);

    RemoteReceiver receiver("NDI Stream");
    ASSERT_TRUE(receiver.connected());
    // The receiver sees the metadata without any frame being sent, as it is attached to the
    // connection.
    EXPECT_EQ(receiver.metadata(1000), std::vector<std::string>{ProductMetadata});

    // Replaces the connection metadata instead of adding to it: the list afterwards holds one
    // entry, and the product metadata is gone.
    sender.setMetadata("<korvel_ndi remote_control=\"true\" />");
    ASSERT_TRUE(ndi_runtime_test::findSender("NDI Stream", &info));
    EXPECT_EQ(info.connectionMetadata,
              std::vector<std::string>{"<korvel_ndi remote_control=\"true\" />"});

    // Without a runtime instance both calls must return before reaching the runtime. The journal
    // is cleared first because the other sender has already left entries in it.
    NDISender notCreated;
    ndi_runtime_test::clearJournal();
    notCreated.setMetadata("<x/>");
    notCreated.sync();
    EXPECT_TRUE(ndi_runtime_test::journal().empty());
}

// A second createSender on the same object replaces the runtime instance, so the old name
// disappears and both sending switches fall back to off, while the id stays.
TEST_F(SendingTest, CreatingAgainKeepsTheIdAndMakesANewInstance) {
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("first", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
    // Both paths are running when the sender is created again, so the second creation has to stop
    // live threads first.
    sender.enableSending(true);
    sender.enableAudio(true);
    ASSERT_TRUE(sender.createSender("second"));
    EXPECT_EQ(sender.getId(), 0);
    EXPECT_FALSE(sender.isSendingEnabled());
    EXPECT_FALSE(sender.isAudioEnabled());
    ndi_runtime_test::SenderInfo info;
    EXPECT_FALSE(ndi_runtime_test::findSender("first", &info));
    EXPECT_TRUE(ndi_runtime_test::findSender("second", &info));
    // The queue exists right after creation, before sending is enabled, so producers can commit
    // early.
    EXPECT_NE(sender.getBufferQueue(), nullptr);
}

TEST_F(SendingTest, FrameRecordFollowsDescriptionFourCCAndFrameRate) {
    // The expected stride is width times bytesPerPixel, and the rate is a fraction over 1000: 1280
    // pixels of UYVY at 2 bytes give 2560, and 29.97 fps gives 29970/1000. UYVA counts 2 bytes as
    // well, because its alpha is not part of the row stride.
    struct Case {
        NDIFourCC fourCC;
        uint32_t width;
        float fps;
        uint32_t bytesPerPixel;
        int stride;
        int rateN;
    };
    const Case cases[] = {
        {NDIFourCC::UYVY, 1280, 60.0f, 2, 2560, 60000},
        {NDIFourCC::UYVA, 64, 29.97f, 2, 128, 29970},
        {NDIFourCC::BGRA, 64, 59.94f, 4, 256, 59940},
        {NDIFourCC::BGRX, 32, 25.0f, 4, 128, 25000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.fourCC));
        NDISender sender;
        // The sender is created at 60 fps throughout, so for the last three cases the expected
        // rate can only come from setFrameRate.
        ASSERT_TRUE(
            sender.createSender("format", unclocked(false), description(c.width, 2, c.fourCC, 60)));
        sender.setFrameRate(c.fps);
        EXPECT_EQ(sender.getVideoDescription().bytesPerPixel, c.bytesPerPixel);
        EXPECT_FLOAT_EQ(sender.getFrameRate(), c.fps);
        RemoteReceiver receiver("format");
        ASSERT_TRUE(receiver.connected());
        // UYVA carries an alpha plane after the 4:2:2 rows.
        std::vector<uint8_t> pixels(static_cast<size_t>(c.stride) * 2 + c.width * 2);
        // The buffer has to cover the alpha plane too. For UYVA at width 64 that is 256 bytes of
        // colour rows plus 2 rows of 64 alpha bytes, 384 in all; the other formats get some spare
        // bytes at the end.
        ASSERT_TRUE(sender.sendData(pixels.data(), c.width, 2, c.fourCC));
        RemoteReceiver::Video video;
        ASSERT_TRUE(receiver.captureVideo(&video, 2000));
        EXPECT_EQ(video.xres, static_cast<int>(c.width));
        EXPECT_EQ(video.stride, c.stride);
        EXPECT_EQ(video.frameRateN, c.rateN);
        EXPECT_EQ(video.frameRateD, 1000);
        EXPECT_EQ(video.frameFormat, NDIlib_frame_format_type_progressive);
    }
}

TEST_F(SendingTest, ProgressiveSettingAndAspectRatio) {
    NDISender sender;
    // Before creation the ratio is a division by a zero height, which in floating point gives NaN
    // for 0/0 and infinity for any other width. Callers must expect either.
    EXPECT_TRUE(std::isnan(sender.getAspectRatio()) || std::isinf(sender.getAspectRatio()));
    ASSERT_TRUE(
        sender.createSender("fields", unclocked(false), description(16, 9, NDIFourCC::BGRA, 60)));
    EXPECT_FLOAT_EQ(sender.getAspectRatio(), 16.0f / 9.0f);
    // Set after creation on purpose: the field format is read when a frame is sent, so the change
    // shows in the next frame without creating the sender again.
    sender.setProgressive(false);
    EXPECT_FALSE(sender.isProgressive());
    RemoteReceiver receiver("fields");
    std::vector<uint8_t> pixels(16 * 9 * 4);
    ASSERT_TRUE(sender.sendData(pixels.data(), 16, 9, NDIFourCC::BGRA));
    RemoteReceiver::Video video;
    ASSERT_TRUE(receiver.captureVideo(&video, 2000));
    EXPECT_EQ(video.frameFormat, NDIlib_frame_format_type_interleaved);
}

// A change of geometry costs one log line and one flush. The sender remembers the new size, so the
// second frame, which has the same size, must cause neither.
TEST_F(SendingTest, NewGeometryIsLoggedAndFlushedOnceSameGeometryNever) {
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("geometry", unclocked(false), description(0, 0, NDIFourCC::BGRA, 60)));
    RemoteReceiver receiver("geometry");
    ASSERT_TRUE(receiver.connected());
    LogCapture log;
    ndi_runtime_test::clearJournal();
    const std::vector<uint8_t> frame = pattern(1920 * 1080 * 4, 1);
    // sendData takes a pointer to writable memory, so the constant pattern cannot be passed
    // directly.
    std::vector<uint8_t> copy = frame;
    ASSERT_TRUE(sender.sendData(copy.data(), 1920, 1080, NDIFourCC::BGRA));
    ASSERT_TRUE(sender.sendData(copy.data(), 1920, 1080, NDIFourCC::BGRA));
    EXPECT_EQ(log.count("Sender properties changed for 'geometry' 0x0 (BGRA) to 1920x1080 (BGRA)"),
              1u);
    EXPECT_TRUE(log.contains(Verbose, "Sender properties changed"));
    // A send call with a null frame is the flush. Two frames were sent but one such entry is
    // expected, for the step from 0x0 to 1920x1080.
    EXPECT_EQ(journalCount("NDIlib_send_send_video_v2", "frame=null"), 1u);
    EXPECT_EQ(sender.getVideoDescription().width, 1920u);
    EXPECT_EQ(sender.getVideoDescription().height, 1080u);
}

TEST_F(SendingTest, WithoutReceiversNothingIsSentAndNothingLogged) {
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("alone", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
    LogCapture log;
    ndi_runtime_test::clearJournal();
    std::vector<uint8_t> pixels = pattern(64 * 64 * 4, 2);
    EXPECT_FALSE(sender.sendData(pixels.data(), 64, 64, NDIFourCC::BGRA));
    // Also the queued path: every committed buffer is read and dropped.
    sender.enableSending(true);
    // Enabling sending writes a log line of its own. Clearing afterwards leaves only what the
    // sending thread says about the dropped frames.
    log.clear();
    for (int i = 0; i < 10; ++i) {
        commitFrame(sender, 64, 256, pixels);
    }
    // A count of zero means that the last buffer has been taken, not that the thread has finished
    // with it.
    EXPECT_TRUE(korvel::test::waitUntil([&] { return sender.getBufferQueue()->getCount() == 0; }));
    // Let the thread go round once more, then look: it dropped everything silently.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Each unexpected line becomes a failure with its own text, which tells more than a failed
    // check for emptiness.
    for (const auto& line : log.lines()) {
        ADD_FAILURE() << line.text;
    }
    sender.enableSending(false);
    // The plain send call must not occur at all, not even as a flush. For the asynchronous call
    // only entries that carry a width count as frames.
    EXPECT_TRUE(ndi_runtime_test::journal("NDIlib_send_send_video_v2").empty());
    EXPECT_EQ(journalCount("NDIlib_send_send_video_async_v2", "xres="), 0u);
    // A dropped frame must leave the description untouched, so that the first frame that is really
    // sent still counts as a geometry change.
    EXPECT_EQ(sender.getVideoDescription().width, 0u);
    EXPECT_FALSE(sender.receiversConnected());
    EXPECT_EQ(sender.getConnectedReceiversCount(), 0);
}

TEST_F(SendingTest, FramesArrivePixelExactSyncAndAsync) {
    for (const bool async : {false, true}) {
        SCOPED_TRACE(async ? "async" : "sync");
        NDISender sender;
        ASSERT_TRUE(
            sender.createSender("exact", unclocked(async), description(0, 0, NDIFourCC::BGRA, 60)));
        RemoteReceiver receiver("exact");
        ASSERT_TRUE(receiver.connected());
        EXPECT_TRUE(sender.receiversConnected());
        EXPECT_EQ(sender.getConnectedReceiversCount(), 1);
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t i = 0; i < 4; ++i) {
            // The second argument runs from 10 to 13, giving each frame its own pattern, so frames
            // swapped or sent twice would be noticed.
            frames.push_back(pattern(320 * 180 * 4, 10 + i));
        }
        // An asynchronous send returns while the runtime may still read the caller's pixels. The
        // vectors therefore have to live unchanged until the sync after this loop.
        for (auto& frame : frames) {
            ASSERT_TRUE(sender.sendData(frame.data(), 320, 180, NDIFourCC::BGRA));
        }
        // The last asynchronous frame goes out with the flush.
        sender.sync();
        // Capturing starts after all four frames are out, so this also needs the receiving side to
        // queue them and to return them in the order sent.
        for (const auto& frame : frames) {
            RemoteReceiver::Video video;
            ASSERT_TRUE(receiver.captureVideo(&video, 2000));
            EXPECT_EQ(video.xres, 320);
            EXPECT_EQ(video.yres, 180);
            EXPECT_EQ(video.fourCC, NDIlib_FourCC_video_type_BGRA);
            EXPECT_TRUE(video.pixels == frame);
        }
    }
}

// sync is the point from which the caller owns its memory again after an asynchronous send. Each
// round allocates, sends, syncs, overwrites and frees a block, and only then looks at what
// arrived.
TEST_F(SendingTest, SyncReleasesTheCallersMemory) {
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("sync", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
    RemoteReceiver receiver("sync");
    const std::vector<uint8_t> expected = pattern(256 * 64 * 4, 3);
    for (int round = 0; round < 3; ++round) {
        auto* block = static_cast<uint8_t*>(std::malloc(expected.size()));
        std::memcpy(block, expected.data(), expected.size());
        ASSERT_TRUE(sender.sendData(block, 256, 64, NDIFourCC::BGRA));
        sender.sync();
        // The runtime is done with it: freeing must be safe (AddressSanitizer would catch
        // a later read) and the frame has arrived whole.
        std::memset(block, 0, expected.size());
        std::free(block);
        RemoteReceiver::Video video;
        ASSERT_TRUE(receiver.captureVideo(&video, 2000));
        EXPECT_TRUE(video.pixels == expected);
    }
}

// A change of rate takes effect at the next frame: after a frame at 0.1 fps, the first one
// at 30 fps does not wait for the old rate's next slot (10 s later), and the ones after it
// are paced at 30 fps.
TEST_F(SendingTest, ARateChangeTakesEffectAtTheNextFrame) {
    NDISender sender;
    NDISenderSettings settings = unclocked(false);
    // Clocking is needed here, since it is what makes the runtime wait between frames. The send is
    // synchronous, so the waiting happens inside sendData, where the loop can measure it.
    settings.clockVideo = true;
    ASSERT_TRUE(sender.createSender("rate", settings, description(0, 0, NDIFourCC::BGRA, 0.1f)));
    RemoteReceiver receiver("rate");
    std::vector<uint8_t> pixels = pattern(8 * 4 * 4, 5);
    // Starts the clock at 0.1 fps, which puts the next slot 10 seconds away.
    ASSERT_TRUE(sender.sendData(pixels.data(), 8, 4, NDIFourCC::BGRA));
    sender.setFrameRate(30);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(sender.sendData(pixels.data(), 8, 4, NDIFourCC::BGRA));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    // Five frames at 30 fps, the first of them at once: four intervals, one of which may be
    // spent early.
    EXPECT_GE(took, 90);
    // At 30 fps an interval is about 33 ms, so four take 133 ms. With one of them spent early 100
    // ms remain, and the lower bound of 90 leaves some tolerance. The upper bound is far below the
    // 10 seconds of the old slot, so waiting for that slot cannot pass.
    EXPECT_LT(took, 2000);
    // One frame at the old rate and five at the new one; none may be skipped to keep the pace.
    EXPECT_EQ(journalCount("NDIlib_send_send_video_v2", "xres=8"), 6u);
}

TEST_F(SendingTest, InvalidFramesAreRefusedWithAnErrorWhileReceiversWait) {
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("invalid", unclocked(false), description(0, 0, NDIFourCC::BGRA, 60)));
    // A receiver has to be connected, because without one sendData returns false anyway and the
    // refusal would prove nothing.
    RemoteReceiver receiver("invalid");
    LogCapture log;
    // Exactly one 2x2 BGRA frame, 2 * 2 * 4 bytes, so each call below is invalid for a single
    // reason.
    std::vector<uint8_t> pixels(16);
    EXPECT_FALSE(sender.sendData(nullptr, 2, 2, NDIFourCC::BGRA));
    EXPECT_FALSE(sender.sendData(pixels.data(), 0, 2, NDIFourCC::BGRA));
    EXPECT_FALSE(sender.sendData(pixels.data(), 2, 0, NDIFourCC::BGRA));
    EXPECT_EQ(
        log.count("Cannot send image for '{invalid}': Invalid data passed (data available:no, "
                  "width:2, height:2)"),
        1u);
    EXPECT_EQ(log.count("(data available:yes, width:0, height:2)"), 1u);
    EXPECT_EQ(log.count("(data available:yes, width:2, height:0)"), 1u);

    // Creation comes first in the conditions: the frame itself is valid, and the message still
    // carries the default name.
    NDISender notCreated;
    EXPECT_FALSE(notCreated.sendData(pixels.data(), 2, 2, NDIFourCC::BGRA));
    EXPECT_TRUE(log.contains(korvel::logging::Error,
                             "Cannot send data for '{NDI Stream}': NDI sender not set up"));
}

// The queue carries rows and stride but no width, so the sending thread works it out: 7680 bytes
// per row are 1920 pixels at 4 bytes for BGRA and 3840 at 2 bytes for UYVY.
TEST_F(SendingTest, TheSentWidthIsTheStrideOverTheBytesPerPixel) {
    struct Case {
        NDIFourCC fourCC;
        int width;
    };
    for (const Case& c : {Case{NDIFourCC::BGRA, 1920}, Case{NDIFourCC::UYVY, 3840}}) {
        SCOPED_TRACE(toString(c.fourCC));
        NDISender sender;
        ASSERT_TRUE(
            sender.createSender("stride", unclocked(true), description(0, 0, c.fourCC, 60)));
        RemoteReceiver receiver("stride");
        sender.enableSending(true);
        const std::vector<uint8_t> bytes = pattern(4 * 7680, 4);
        commitFrame(sender, 4, 7680, bytes);
        // The same bytes are committed twice, so the checks hold whichever of the two frames is
        // captured.
        commitFrame(sender, 4, 7680, bytes);
        RemoteReceiver::Video video;
        ASSERT_TRUE(receiver.captureVideo(&video, 5000));
        EXPECT_EQ(video.xres, c.width);
        EXPECT_EQ(video.yres, 4);
        EXPECT_EQ(video.stride, 7680);
        EXPECT_TRUE(video.pixels == bytes);
        sender.enableSending(false);
    }
}

// Stopping ends the queue for good, and starting again makes a new one. Neither old frames nor
// used buffers may pass from one to the other.
TEST_F(SendingTest, RestartingSendsFromANewEmptyQueue) {
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("restart", unclocked(false), description(0, 0, NDIFourCC::BGRA, 60)));
    RemoteReceiver receiver("restart");
    LogCapture log;
    sender.enableSending(true);
    // Enabling twice must not start a second thread, which the single log line confirms.
    sender.enableSending(true);
    EXPECT_TRUE(sender.isSendingEnabled());
    EXPECT_EQ(log.count("Starting sending video for 'restart' ..."), 1u);

    const std::vector<uint8_t> first = pattern(8 * 32, 5);
    commitFrame(sender, 8, 32, first);
    RemoteReceiver::Video video;
    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
    EXPECT_TRUE(video.pixels == first);
    // Keeping a reference lets the queue be inspected after the sender has dropped it. It also
    // keeps its address in use, so the later comparison with the new queue is meaningful.
    const auto oldQueue = sender.getBufferQueue();

    sender.enableSending(false);
    EXPECT_FALSE(sender.isSendingEnabled());
    EXPECT_EQ(log.count("Stopping sending thread for 'restart' ..."), 1u);
    EXPECT_TRUE(oldQueue->isStopped());
    // Stopped: no queue, so nothing can be committed.
    EXPECT_EQ(sender.getWriteBuffer(), nullptr);
    // A producer may still commit just after a stop. The buffer is then ignored without a crash.
    sender.commitWriteBuffer(std::make_shared<Buffer>());
    log.clear();
    sender.enableSending(false);
    EXPECT_TRUE(log.lines().empty());

    sender.enableSending(true);
    ASSERT_NE(sender.getBufferQueue(), nullptr);
    EXPECT_NE(sender.getBufferQueue(), oldQueue);
    EXPECT_EQ(sender.getBufferQueue()->getCount(), 0);
    // No used buffer has come back in the new queue yet, so the result is null although sending is
    // on.
    EXPECT_EQ(sender.getWriteBuffer(), nullptr);
    const std::vector<uint8_t> second = pattern(8 * 32, 6);
    commitFrame(sender, 8, 32, second);
    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
    EXPECT_TRUE(video.pixels == second);
    // Nothing else follows the second frame, so no leftover of the first run was sent.
    EXPECT_FALSE(receiver.captureVideo(&video, 50));
}

TEST_F(SendingTest, StoppingWakesThreadsWaitingInTheVideoQueue) {
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("wake", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
    LogCapture log;
    // The host's SendData on a queue nobody feeds waits for a commit or the end.
    auto hostSend = std::async(std::launch::async, [&] { return sender.sendData(); });
    // The timeout shows that the call is really blocked before the stop, as otherwise the wake-up
    // would not be tested.
    EXPECT_EQ(hostSend.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // enableSending(true) has not been called on this sender, yet the stop still has to end the
    // queue and release the waiting call.
    sender.enableSending(false);
    ASSERT_EQ(hostSend.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(hostSend.get());
    EXPECT_TRUE(log.contains(Verbose, "No buffer ready for sending"));

    // A producer holding the queue by its own reference, blocked on a full ring.
    sender.enableSending(true);
    sender.enableSending(false);
    sender.enableSending(true);
    const auto queue = sender.getBufferQueue();
    ASSERT_NE(queue, nullptr);
    sender.enableSending(false);
    // Creating again gives a sender with a queue but no sending thread, so nothing takes buffers
    // out of it.
    ASSERT_TRUE(sender.createSender("wake"));
    const auto full = sender.getBufferQueue();
    // Three commits fill the ring. With no consumer, the next request for a write buffer has to
    // wait.
    for (int i = 0; i < 3; ++i) {
        full->commit(std::make_shared<Buffer>());
    }
    // The lambda captures the shared pointer by value, so the queue outlives the sender's own
    // reference while the producer is blocked in it.
    auto producer = std::async(std::launch::async, [full] { return full->getWriteBuffer(); });
    EXPECT_EQ(producer.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    sender.releaseSender();
    ASSERT_EQ(producer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // Null tells the woken producer that the queue has ended, and not that a buffer became free.
    EXPECT_EQ(producer.get(), nullptr);
    EXPECT_EQ(sender.getBufferQueue(), nullptr);
}

TEST_F(SendingTest, ProducerRecreatingBuffersNeverTearsOrFreesAFrameInFlight) {
    // Every frame has its own geometry and every pixel carries the frame number, so a
    // received frame is whole exactly when all its pixels agree and match its size.
    // A frame whose memory was freed under the runtime is reported by AddressSanitizer.
    auto width = [](uint32_t i) { return 16u + (i % 7) * 4; };
    // Width repeats every 7 frames and height every 5, so neighbouring frames differ in both.
    // Frame 9, for instance, is 16 + 2 * 4 = 24 wide and 8 + 4 * 3 = 20 high.
    auto height = [](uint32_t i) { return 8u + (i % 5) * 3; };
    for (const bool producerLocks : {true, false}) {
        SCOPED_TRACE(producerLocks ? "producer fills under the lock" : "producer without lock");
        ndi_runtime_test::setQueueLimits(1000, 32, 64);
        NDISender sender;
        ASSERT_TRUE(
            sender.createSender("mend", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
        RemoteReceiver receiver("mend");
        ASSERT_TRUE(receiver.connected());
        sender.enableSending(true);
        constexpr uint32_t Frames = 400;
        std::thread producer([&] {
            for (uint32_t i = 0; i < Frames; ++i) {
                std::shared_ptr<Buffer> buffer = sender.getWriteBuffer();
                if (!buffer) {
                    buffer = std::make_shared<Buffer>();
                }
                if (producerLocks) {
                    buffer->lock();
                }
                // A buffer that comes back from the queue usually has another size, so this call
                // replaces memory the runtime may still be reading. Without the producer's lock,
                // create itself has to wait for that.
                buffer->create(height(i), width(i) * 4);
                auto* pixels = static_cast<uint32_t*>(buffer->getBuffer());
                for (uint32_t p = 0; p < width(i) * height(i); ++p) {
                    pixels[p] = i;
                }
                if (producerLocks) {
                    buffer->unlock();
                }
                sender.commitWriteBuffer(buffer);
            }
        });
        // Both counters are plain variables written by the receiving thread, so they may be read
        // here only after it has been joined.
        uint32_t received = 0;
        uint32_t last = 0;
        std::thread remote([&] {
            RemoteReceiver::Video video;
            // A failed ASSERT inside the lambda leaves just the lambda. It ends this thread, and
            // the join further down still returns.
            while (receiver.captureVideo(&video, 5000)) {
                const auto* pixels = reinterpret_cast<const uint32_t*>(video.pixels.data());
                const uint32_t i = pixels[0];
                ASSERT_LT(i, Frames);
                ASSERT_EQ(static_cast<uint32_t>(video.xres), width(i)) << "frame " << i;
                ASSERT_EQ(static_cast<uint32_t>(video.yres), height(i)) << "frame " << i;
                for (size_t p = 0; p < video.pixels.size() / 4; ++p) {
                    ASSERT_EQ(pixels[p], i) << "torn frame " << i << " at pixel " << p;
                }
                // Gaps are allowed, as frames may be dropped, but the numbers must rise: an equal
                // or smaller one would be a repeated or reordered frame. The first frame has
                // nothing to be compared with.
                if (received > 0) {
                    EXPECT_GT(i, last);
                }
                last = i;
                ++received;
                if (i == Frames - 1) {
                    break;
                }
            }
        });
        // The producer has to be finished before the queue is watched, because an empty queue
        // means that the last frame was taken only when no more commits can follow.
        producer.join();
        // Once the last frame is taken, the stop's flush sends it.
        ASSERT_TRUE(
            korvel::test::waitUntil([&] { return sender.getBufferQueue()->getCount() == 0; }));
        sender.enableSending(false);
        remote.join();
        // Frames are only dropped when the receiver lags; most must have come through.
        EXPECT_GT(received, Frames / 2);
        EXPECT_EQ(last, Frames - 1);
    }
}

TEST_F(SendingTest, SendingThreadsWriteStatisticsAboutEveryFiveSeconds) {
    // One run for all three lines: video without receivers, audio with and without.
    NDISender video;
    NDISender heard;
    NDISender unheard;
    ASSERT_TRUE(
        video.createSender("stats video", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
    ASSERT_TRUE(heard.createSender("stats heard"));
    ASSERT_TRUE(unheard.createSender("stats unheard"));
    RemoteReceiver receiver("stats heard");
    LogCapture log;
    video.enableSending(true);
    heard.enableAudio(true);
    unheard.enableAudio(true);
    const std::vector<uint8_t> pixels = pattern(16 * 64, 1);
    const auto start = std::chrono::steady_clock::now();
    int committed = 0;
    // Runs until both statistics lines have appeared instead of for a fixed time, with 20 seconds
    // as the limit if one never comes.
    while (log.count(" Video: Receivers: ") == 0 || log.count(" Audio: Sent frames: ") == 0) {
        ASSERT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
        commitFrame(video, 16, 64, pixels);
        ++committed;
        for (NDISender* sender : {&heard, &unheard}) {
            std::shared_ptr<AudioBuffer> buffer = sender->getAudioWriteBuffer();
            if (!buffer) {
                buffer = std::make_shared<AudioBuffer>();
            }
            buffer->lock();
            // 480 samples at 48000 per second last 10 ms, the length of the sleep at the end of
            // the loop, so audio is fed at about its real rate.
            buffer->create(48000, 2, 480, 16);
            std::memset(buffer->getBuffer(), 0, buffer->getDataSize());
            buffer->unlock();
            sender->commitAudioBuffer(buffer);
        }
        RemoteReceiver::Audio audio;
        // Takes whatever has arrived without waiting, so the receiver's audio does not pile up
        // during the run.
        while (receiver.captureAudio(&audio, 0)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Measured before the stops below, so that the time they take does not lower the computed
    // commit rate.
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 5.0);
    video.enableSending(false);
    heard.enableAudio(false);
    unheard.enableAudio(false);

    bool videoLine = false;
    for (const auto& line : log.lines()) {
        // The start values differ from the expected results, so a field that was not parsed cannot
        // pass by accident.
        unsigned receivers = 99;
        float fps = 0, sent = -1, notSent = -1;
        unsigned thread = 0;
        const size_t at = line.text.find("stats video Video: ");
        if (at == std::string::npos) {
            continue;
        }
        // Parsing starts at the sender's name to skip whatever the log puts before it. All five
        // conversions have to succeed; a changed wording in the middle stops sscanf early and
        // gives a smaller count.
        ASSERT_EQ(sscanf(line.text.c_str() + at,
                         "stats video Video: Receivers: %u, Sending @ %ffps): Sent: %f, Not Sent: "
                         "%f (Thread:%u)",
                         &receivers, &fps, &sent, &notSent, &thread),
                  5)
            << line.text;
        EXPECT_EQ(line.level, korvel::logging::Debug);
        EXPECT_EQ(receivers, 0u);
        EXPECT_FLOAT_EQ(fps, 60.0f);
        // Nobody receives this video, so every committed frame belongs under not sent. The line
        // reports rates per second, and the 30 percent margin below allows for the measuring
        // periods not matching exactly.
        EXPECT_FLOAT_EQ(sent, 0.0f);
        // Not sent per second is about the commit rate.
        EXPECT_NEAR(notSent, committed / seconds, committed / seconds * 0.3) << line.text;
        EXPECT_GT(thread, 0u);
        videoLine = true;
    }
    EXPECT_TRUE(videoLine);
    EXPECT_EQ(log.count("stats heard Audio: Sent frames: "), 1u);
    EXPECT_TRUE(log.contains(korvel::logging::Verbose, "stats heard Audio: Sent frames: "));
    // Audio without a receiver writes no statistics at all, unlike video, whose line does appear
    // with zero receivers.
    EXPECT_EQ(log.count("stats unheard Audio"), 0u);
}

TEST_F(SendingTest, StartingAndStoppingUnderBusyProducersNeitherHangsNorRaces) {
    // Producers keep filling while the host switches both paths on and off: every stop
    // must wake a producer waiting in a queue or for a buffer the sender still holds.
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("busy", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
    RemoteReceiver receiver("busy");
    // Read by all three helper threads and set here once, after the sender has been released.
    std::atomic<bool> done{false};
    std::atomic<uint32_t> videoCommits{0};
    std::atomic<uint32_t> audioCommits{0};
    std::thread video([&] {
        for (uint32_t i = 0; !done; ++i) {
            std::shared_ptr<Buffer> buffer = sender.getWriteBuffer();
            if (!buffer) {
                buffer = std::make_shared<Buffer>();
            }
            buffer->lock();
            // The row count cycles through 4, 5 and 6, so buffers are re-created and the geometry
            // changes again and again while the sender is switched.
            buffer->create(4 + i % 3, 64);
            std::memset(buffer->getBuffer(), static_cast<int>(i), buffer->getBufferSize());
            buffer->unlock();
            sender.commitWriteBuffer(buffer);
            ++videoCommits;
        }
    });
    std::thread audio([&] {
        while (!done) {
            std::shared_ptr<AudioBuffer> buffer = sender.getAudioWriteBuffer();
            if (!buffer) {
                buffer = std::make_shared<AudioBuffer>();
            }
            buffer->lock();
            buffer->create(48000, 2, 480, 16);
            std::memset(buffer->getBuffer(), 1, buffer->getDataSize());
            buffer->unlock();
            sender.commitAudioBuffer(buffer);
            ++audioCommits;
        }
    });
    // Keeps taking frames and audio so that the receiving side does not fill up during the run.
    // What was captured is not looked at.
    std::thread drain([&] {
        RemoteReceiver::Video frame;
        RemoteReceiver::Audio block;
        while (!done) {
            receiver.captureVideo(&frame, 1);
            receiver.captureAudio(&block, 1);
        }
    });
    // Each round lasts a millisecond at least (sleeps are coarse on some systems: Windows
    // rounds them to whole milliseconds), however many frames fit into it.
    for (int round = 0; round < 100; ++round) {
        sender.enableSending(true);
        sender.enableAudio(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sender.enableSending(false);
        // Audio stays on after odd rounds, so the next even round enables it while it is already
        // running: round 1 leaves it on, round 2 enables it again and then stops it. Both kinds of
        // start are covered.
        if (round % 2 == 0) {
            sender.enableAudio(false);
        }
    }
    // A last round stays on until both paths have sent, so that the rounds above are known
    // to have run against sending threads that work.
    sender.enableSending(true);
    sender.enableAudio(true);
    EXPECT_TRUE(korvel::test::waitUntil([&] {
        return journalCount("NDIlib_send_send_video_async_v2", "xres=") > 0 &&
               journalCount("NDIlib_util_send_send_audio_interleaved_16s", "samples=480") > 0;
    }));
    sender.enableSending(false);
    sender.enableAudio(false);
    // The producers are still running here, so the release happens under load too, and their calls
    // must then cope with a sender that has no queues.
    sender.releaseSender();
    done = true;
    video.join();
    audio.join();
    drain.join();
    // The producers must have kept going through the 100 rounds; one stuck after a stop would fall
    // short or never join.
    EXPECT_GT(videoCommits.load(), 100u);
    EXPECT_GT(audioCommits.load(), 100u);
    EXPECT_GT(journalCount("NDIlib_send_send_video_async_v2", "xres="), 0u);
    EXPECT_GT(journalCount("NDIlib_util_send_send_audio_interleaved_16s", "samples=480"), 0u);
}

TEST_F(SendingTest, ReCreatingTheBufferInFlightWaitsUntilTheRuntimeHasLetGoOfIt) {
    // A producer that ignores the lock protocol and re-creates the buffer just sent: the
    // frame has reached the receiver at once, but the runtime may read the pixels until the
    // next send, so the free has to wait for it.
    NDISender sender;
    ASSERT_TRUE(
        sender.createSender("in flight", unclocked(true), description(0, 0, NDIFourCC::BGRA, 60)));
    RemoteReceiver receiver("in flight");
    LogCapture log;
    sender.enableSending(true);
    const std::vector<uint8_t> first = pattern(4 * 64, 31);
    // The test keeps its own reference, which gives it a handle on the very buffer the runtime is
    // holding.
    auto sent = std::make_shared<Buffer>();
    sent->create(4, 64);
    std::memcpy(sent->getBuffer(), first.data(), first.size());
    sender.commitWriteBuffer(sent);
    RemoteReceiver::Video video;
    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
    EXPECT_TRUE(video.pixels == first);

    // Doubles the size from 256 to 512 bytes, so the old memory has to go. It runs in its own
    // thread because the call is expected to block.
    auto recreate = std::async(std::launch::async, [&] { sent->create(8, 64); });
    // The log line shows that create has reached the point where it waits. Checking the timeout
    // before that could pass merely because the thread had not started.
    ASSERT_TRUE(korvel::test::waitUntil(
        [&] { return log.count("Possibly deleting locked pixel buffer.") == 1; }));
    EXPECT_EQ(recreate.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);

    const std::vector<uint8_t> second = pattern(4 * 64, 32);
    // Sending another frame makes the runtime let go of the first one, and that is what lets the
    // blocked create continue.
    commitFrame(sender, 4, 64, second);
    ASSERT_EQ(recreate.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(sent->getBufferSize(), 8 * 64);
    // The re-creation that has just run must not have touched the frame now in flight.
    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
    EXPECT_TRUE(video.pixels == second);
    sender.enableSending(false);
}
