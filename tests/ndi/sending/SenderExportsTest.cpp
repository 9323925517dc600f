/*
 * Tests the exported sender functions from both sides: through their return codes and handles, and
 * through what a RemoteReceiver or the runtime's sender list then shows. The status-returning
 * exports give 0 for success and 1 for refusal, so where several causes would give 1, a test also
 * looks at the log, the handle or the receiver. Frames travel two ways, directly with SendFrame or
 * by committing a Buffer that SendData or the sending thread takes from the queue. Every test runs
 * between InitializeNDI and ShutdownNDI, and most create the sender first, since a receiver can
 * only connect to one that exists.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "tests/ndi/sending/RemoteReceiver.h"
#include "tests/ndi/sending/SendingFixture.h"
#include "tests/support/LogCapture.h"

using korvel::test::LogCapture;

namespace {

// Drives the exports the way the host does: initialise, publish, shut down.
class SenderExportsTest : public ::testing::Test {
protected:
    // The runtime is reset before initialisation, so the library starts on the reset state. The
    // fatal assertion keeps the test body from running on a failed initialisation.
    void SetUp() override {
        ndi_runtime_test::reset();
        ASSERT_EQ(InitializeNDI(), 0);
    }
    // Shutdown has to succeed even with senders still alive, as several tests leave theirs
    // undestroyed.
    void TearDown() override { EXPECT_EQ(ShutdownNDI(), 0); }
};

}  // namespace

TEST_F(SenderExportsTest, UnknownOrNullHandlesAndNullArgumentsGiveOne) {
    NDISenderHandle live;
    // A valid sender is needed for the last null checks, so that the null argument and not the
    // handle is the cause of the 1.
    ASSERT_EQ(CreateSender("live", &live), 0);
    NDISender* sender = nullptr;
    std::vector<uint8_t> pixels(16);
    NDISenderHandle destroyed;
    // -1 is the id DestroySender writes into a handle on success; 4711 below is one that was never
    // given out.
    destroyed.id = -1;
    NDISenderHandle unknown;
    unknown.id = 4711;
    for (NDISenderHandle* handle : {&destroyed, &unknown, static_cast<NDISenderHandle*>(nullptr)}) {
        SCOPED_TRACE(handle ? std::to_string(handle->id) : "null");
        EXPECT_EQ(SetMetadata(handle, "<x/>"), 1);
        EXPECT_EQ(GetSender(handle, &sender), 1);
        EXPECT_EQ(EnableSending(handle, true), 1);
        EXPECT_EQ(SendData(handle), 1);
        EXPECT_EQ(SendFrame(handle, pixels.data(), 2, 2, NDIFourCC::BGRA), 1);
        EXPECT_EQ(SyncSender(handle), 1);
        EXPECT_EQ(DestroySender(handle), 1);
    }
    // A failed GetSender leaves the output pointer as it was.
    EXPECT_EQ(sender, nullptr);

    const NDISenderSettings settings;
    const VideoDescription description;
    NDISenderHandle handle;
    // 99 is a marker: it must still be there after the refused creations, which shows that they do
    // not write to the handle.
    handle.id = 99;
    EXPECT_EQ(CreateSender(nullptr, &handle), 1);
    EXPECT_EQ(CreateSender("x", nullptr), 1);
    EXPECT_EQ(CreateSenderWithSettings(nullptr, &settings, &description, &handle), 1);
    EXPECT_EQ(CreateSenderWithSettings("x", nullptr, &description, &handle), 1);
    EXPECT_EQ(CreateSenderWithSettings("x", &settings, nullptr, &handle), 1);
    EXPECT_EQ(CreateSenderWithSettings("x", &settings, &description, nullptr), 1);
    EXPECT_EQ(GetOrCreateSender(nullptr, &handle), 1);
    EXPECT_EQ(GetOrCreateSender("x", nullptr), 1);
    EXPECT_FALSE(SenderExists(nullptr));
    EXPECT_EQ(SetMetadata(&live, nullptr), 1);
    EXPECT_EQ(GetSender(&live, nullptr), 1);
    EXPECT_EQ(handle.id, 99);
    // No refused call may leave a sender behind, not even the ones with a valid name and a null
    // handle, where the creation could have happened before the check.
    EXPECT_FALSE(SenderExists("x"));
}

TEST_F(SenderExportsTest, NamesAreUniqueHandlesNameSendersAndDestroyInvalidatesThem) {
    NDISenderHandle first;
    ASSERT_EQ(CreateSender("cam", &first), 0);
    EXPECT_EQ(first.id, 0);
    NDISenderHandle again;
    // CreateSender refuses a taken name and keeps the 77, while GetOrCreateSender accepts it and
    // overwrites the 77 with the existing id.
    again.id = 77;
    EXPECT_EQ(CreateSender("cam", &again), 1);
    EXPECT_EQ(again.id, 77);
    EXPECT_EQ(GetOrCreateSender("cam", &again), 0);
    EXPECT_EQ(again.id, first.id);
    EXPECT_TRUE(SenderExists("cam"));
    EXPECT_FALSE(SenderExists("Cam"));

    // Names are case-sensitive, so "Cam" gets a sender of its own beside "cam".
    NDISenderHandle created;
    ASSERT_EQ(GetOrCreateSender("Cam", &created), 0);
    EXPECT_NE(created.id, first.id);

    NDISender* a = nullptr;
    NDISender* b = nullptr;
    ASSERT_EQ(GetSender(&first, &a), 0);
    ASSERT_EQ(GetSender(&first, &b), 0);
    // Looking up one handle twice gives the same object, not a new wrapper for each call.
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->getName(), "cam");

    EXPECT_EQ(DestroySender(&first), 0);
    EXPECT_EQ(first.id, -1);
    // The first destroy set the id to -1, so repeating it with the same handle is refused and does
    // no harm to other senders.
    EXPECT_EQ(DestroySender(&first), 1);
    EXPECT_FALSE(SenderExists("cam"));
    // The name is free again and the new sender gets a new id.
    NDISenderHandle reborn;
    ASSERT_EQ(CreateSender("cam", &reborn), 0);
    EXPECT_GT(reborn.id, created.id);
}

TEST_F(SenderExportsTest, CreateWithSettingsPublishesTheDescribedFormat) {
    NDISenderSettings settings;
    settings.async = false;
    settings.clockVideo = false;
    VideoDescription description;
    description.width = 64;
    description.height = 32;
    description.fourCC = NDIFourCC::UYVY;
    description.frameRate = 29.97f;
    NDISenderHandle handle;
    ASSERT_EQ(CreateSenderWithSettings("described", &settings, &description, &handle), 0);
    NDISender* sender = nullptr;
    ASSERT_EQ(GetSender(&handle, &sender), 0);
    // The test sets only the FourCC; the 2 bytes per pixel of UYVY are worked out by the sender.
    EXPECT_EQ(sender->getVideoDescription().bytesPerPixel, 2u);
    EXPECT_FALSE(sender->getSettings().async);
    EXPECT_FALSE(sender->isVideoClocked());
    ndi_runtime_test::SenderInfo info;
    ASSERT_TRUE(ndi_runtime_test::findSender("described", &info));
    EXPECT_FALSE(info.clockVideo);

    EXPECT_EQ(SetMetadata(&handle, "<korvel_ndi remote_control=\"true\" />"), 0);
    // `info` was filled before the metadata was set, so the sender has to be looked up again to
    // see it.
    ASSERT_TRUE(ndi_runtime_test::findSender("described", &info));
    EXPECT_EQ(info.connectionMetadata,
              std::vector<std::string>{"<korvel_ndi remote_control=\"true\" />"});
}

TEST_F(SenderExportsTest, SendFrameReachesAReceiverAndOnlyThenCounts) {
    NDISenderHandle handle;
    ASSERT_EQ(CreateSender("frames", &handle), 0);
    std::vector<uint8_t> frame = pattern(1920 * 1080 * 4, 21);
    {
        // With no receiver connected SendFrame gives 1 but logs nothing: the frame is just not
        // counted as sent. The scope ends this capture before the next one begins.
        LogCapture log;
        EXPECT_EQ(SendFrame(&handle, frame.data(), 1920, 1080, NDIFourCC::BGRA), 1);
        EXPECT_TRUE(log.lines().empty());
    }
    RemoteReceiver receiver("frames");
    ASSERT_TRUE(receiver.connected());
    EXPECT_EQ(SendFrame(&handle, frame.data(), 1920, 1080, NDIFourCC::BGRA), 0);
    EXPECT_EQ(SyncSender(&handle), 0);
    RemoteReceiver::Video video;
    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
    EXPECT_EQ(video.xres, 1920);
    EXPECT_EQ(video.yres, 1080);
    EXPECT_TRUE(video.pixels == frame);

    // A connected receiver rules out the silent 1 from above. The two log lines, one for null data
    // and one for zero width, prove that the arguments were the cause.
    LogCapture log;
    EXPECT_EQ(SendFrame(&handle, nullptr, 1920, 1080, NDIFourCC::BGRA), 1);
    EXPECT_EQ(SendFrame(&handle, frame.data(), 0, 1080, NDIFourCC::BGRA), 1);
    EXPECT_EQ(log.count("Cannot send image for '{frames}': Invalid data passed"), 2u);
}

TEST_F(SenderExportsTest, EnableSendingAndSendDataDriveTheQueuedPath) {
    NDISenderSettings settings;
    settings.clockVideo = false;
    const VideoDescription description;
    NDISenderHandle handle;
    ASSERT_EQ(CreateSenderWithSettings("queued", &settings, &description, &handle), 0);
    NDISender* sender = nullptr;
    ASSERT_EQ(GetSender(&handle, &sender), 0);
    RemoteReceiver receiver("queued");

    // The host reads the queue itself with SendData.
    const std::vector<uint8_t> first = pattern(8 * 64, 1);
    auto buffer = std::make_shared<Buffer>();
    // Arguments are rows, then bytes per row. 64 bytes at 4 per pixel make the width of 16 that
    // the receiver reports below.
    buffer->create(8, 64);
    std::memcpy(buffer->getBuffer(), first.data(), first.size());
    sender->commitWriteBuffer(buffer);
    EXPECT_EQ(SendData(&handle), 0);
    EXPECT_EQ(SyncSender(&handle), 0);
    RemoteReceiver::Video video;
    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
    EXPECT_EQ(video.xres, 16);
    EXPECT_TRUE(video.pixels == first);

    // Or lets the sending thread do it.
    EXPECT_EQ(EnableSending(&handle, true), 0);
    EXPECT_TRUE(sender->isSendingEnabled());
    const std::vector<uint8_t> second = pattern(8 * 64, 2);
    std::shared_ptr<Buffer> next = sender->getWriteBuffer();
    // getWriteBuffer may have nothing to hand out, in which case the caller brings its own buffer.
    if (!next) {
        next = std::make_shared<Buffer>();
    }
    // The sending thread is running now, so the buffer is filled under its lock, and unlocked
    // before the commit passes it on.
    next->lock();
    next->create(8, 64);
    std::memcpy(next->getBuffer(), second.data(), second.size());
    next->unlock();
    sender->commitWriteBuffer(next);
    // Enabling twice is accepted and leaves sending on.
    EXPECT_EQ(EnableSending(&handle, true), 0);
    // An empty queue means the thread has taken the frame. Disabling before that could leave it
    // unsent and the capture below without a picture.
    ASSERT_TRUE(korvel::test::waitUntil([&] { return sender->getBufferQueue()->getCount() == 0; }));
    EXPECT_EQ(EnableSending(&handle, false), 0);
    EXPECT_FALSE(sender->isSendingEnabled());
    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
    EXPECT_TRUE(video.pixels == second);
}

// An asynchronous frame is not held back until the next send: a single frame, and the
// last of a burst, reach the receiver with nothing sent after them.
TEST_F(SenderExportsTest, EveryFrameArrivesWithoutWaitingForAnotherSend) {
    struct Path {
        const char* name;
        bool sendingThread;
    };
    for (const Path& path : {Path{"SendFrame", false}, Path{"sending thread", true}}) {
        SCOPED_TRACE(path.name);
        NDISenderSettings settings;
        settings.clockVideo = false;
        const VideoDescription description;
        NDISenderHandle handle;
        ASSERT_EQ(CreateSenderWithSettings(path.name, &settings, &description, &handle), 0);
        NDISender* sender = nullptr;
        ASSERT_EQ(GetSender(&handle, &sender), 0);
        RemoteReceiver receiver(path.name);
        ASSERT_TRUE(receiver.connected());
        if (path.sendingThread) {
            ASSERT_EQ(EnableSending(&handle, true), 0);
        }
        // Keeps each pattern alive until the sender is destroyed at the end of the pass. Growing
        // the outer vector moves the inner ones without relocating their bytes, so pointers given
        // to SendFrame stay valid.
        std::vector<std::vector<uint8_t>> frames;
        for (uint32_t seed = 1; seed <= 3; ++seed) {
            frames.push_back(pattern(16 * 8 * 4, seed));
            if (path.sendingThread) {
                std::shared_ptr<Buffer> buffer = sender->getWriteBuffer();
                if (!buffer) {
                    buffer = std::make_shared<Buffer>();
                }
                buffer->lock();
                // Same picture as the SendFrame branch, given as 8 rows of 64 bytes instead of 16
                // x 8 pixels.
                buffer->create(8, 16 * 4);
                std::memcpy(buffer->getBuffer(), frames.back().data(), frames.back().size());
                buffer->unlock();
                sender->commitWriteBuffer(buffer);
            } else {
                ASSERT_EQ(SendFrame(&handle, frames.back().data(), 16, 8, NDIFourCC::BGRA), 0);
            }
            // The first frame alone, then a burst of two.
            if (seed == 1 || seed == 3) {
                RemoteReceiver::Video video;
                ASSERT_TRUE(receiver.captureVideo(&video, 5000));
                // Frame 2 was not captured in its own pass, so it may come out first here. One
                // more capture must then give frame 3.
                if (seed == 3 && video.pixels != frames.back()) {
                    ASSERT_TRUE(receiver.captureVideo(&video, 5000));
                }
                EXPECT_TRUE(video.pixels == frames.back()) << "frame " << seed;
            }
        }
        // In the second pass the sender is destroyed with its sending thread still enabled, which
        // must work without a prior EnableSending(false).
        EXPECT_EQ(DestroySender(&handle), 0);
    }
}

// The sender knows the bytes per pixel of six FourCCs. A frame in any other would be read
// by the runtime in its own layout, past the caller's width x 4 x height bytes: refused.
TEST_F(SenderExportsTest, FourCCsTheSenderCannotDescribeAreRefused) {
    const NDIFourCC unknown[] = {
        static_cast<NDIFourCC>(NDIlib_FourCC_video_type_NV12),
        static_cast<NDIFourCC>(NDIlib_FourCC_video_type_I420),
        static_cast<NDIFourCC>(NDIlib_FourCC_video_type_YV12),
        static_cast<NDIFourCC>(NDIlib_FourCC_video_type_P216),
        static_cast<NDIFourCC>(NDIlib_FourCC_video_type_PA16),
        static_cast<NDIFourCC>(0x34333231),  // "1234"
    };
    NDISenderSettings settings;
    settings.clockVideo = false;
    for (NDIFourCC fourCC : unknown) {
        SCOPED_TRACE(static_cast<int32_t>(fourCC));
        VideoDescription description;
        description.fourCC = fourCC;
        NDISenderHandle handle;
        // Creation accepts the unknown FourCC; the refusal comes only when a frame is sent.
        ASSERT_EQ(CreateSenderWithSettings("fourcc", &settings, &description, &handle), 0);
        NDISender* sender = nullptr;
        ASSERT_EQ(GetSender(&handle, &sender), 0);
        RemoteReceiver receiver("fourcc");
        // Without a connection SendFrame would give 1 anyway, and the test would prove nothing
        // about the FourCC.
        ASSERT_TRUE(receiver.connected());
        LogCapture log;
        // Exactly the bytes the caller was asked for: 48 x 48 pixels of 4 bytes.
        std::vector<uint8_t> pixels = pattern(48 * 48 * 4, 3);
        EXPECT_EQ(SendFrame(&handle, pixels.data(), 48, 48, fourCC), 1);
        auto buffer = std::make_shared<Buffer>();
        // 48 rows of 192 bytes, the same 9216 bytes as above, now through the queue. Each path
        // logs its refusal once, hence the count of 2.
        buffer->create(48, 48 * 4);
        sender->commitWriteBuffer(buffer);
        EXPECT_EQ(SendData(&handle), 1);
        EXPECT_EQ(log.count("Cannot send image for '{fourcc}': Unsupported FourCC"), 2u);
        RemoteReceiver::Video video;
        // Both sends have already returned, so a zero timeout is enough to see that nothing was
        // delivered.
        EXPECT_FALSE(receiver.captureVideo(&video, 0));
        // The refused 48 x 48 frame must not have changed the sender's description either.
        EXPECT_EQ(sender->getVideoDescription().width, 0u);
        // The next pass creates "fourcc" again, which would be refused while this sender still
        // held the name.
        EXPECT_EQ(DestroySender(&handle), 0);
    }
}

TEST_F(SenderExportsTest, ShutdownLeavesHandlesThatNameNothing) {
    NDISenderHandle handle;
    ASSERT_EQ(CreateSender("gone", &handle), 0);
    ASSERT_EQ(ShutdownNDI(), 0);
    // Initialising again lets the old handle be tried against a running library, and gives
    // TearDown something to shut down.
    ASSERT_EQ(InitializeNDI(), 0);
    NDISender* sender = nullptr;
    EXPECT_EQ(GetSender(&handle, &sender), 1);
    EXPECT_EQ(DestroySender(&handle), 1);
    // A refused destroy leaves the id alone; only a successful one writes -1.
    EXPECT_EQ(handle.id, 0);
    // Ids are not reused.
    NDISenderHandle next;
    ASSERT_EQ(CreateSender("gone", &next), 0);
    // The name is free after the shutdown, but numbering goes on from 0 to 1, so the old handle
    // cannot come to mean the new sender.
    EXPECT_EQ(next.id, 1);
}
