// The bundled runtime as a plug-in ships with it: a program that does not turn recording on.
// It keeps no journal, no records of destroyed instances and no log of upstream metadata;
// recording turned on keeps them within bounds. Waits with a zero timeout never block, and a
// metadata text with a length is never read past it.

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "tests/platform/ndi_runtime/RuntimeFixture.h"

namespace {

class ShippedRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::reset();
        ASSERT_TRUE(NDIlib_initialize());
    }
    void TearDown() override {
        rt::setRecording(false);
        NDIlib_destroy();
        rt::reset();
    }

    // A sender and a receiver connected to it; the receiver sends `texts` upstream.
    static void connectAndSendUpstream(int texts, const std::string& text) {
        ScopedSender sender("shipped");
        ScopedReceiver receiver(sender.source());
        NDIlib_metadata_frame_t frame;
        frame.p_data = const_cast<char*>(text.c_str());
        for (int i = 0; i < texts; ++i) {
            ASSERT_TRUE(NDIlib_recv_send_metadata(receiver.get(), &frame));
        }
        const auto info = rt::senderInfo(sender.get());
        sent = info.receivedMetadata;
    }

    static std::vector<std::string> sent;
};

std::vector<std::string> ShippedRuntimeTest::sent;

// Voluntary context switches of this thread so far: a wait that blocks adds one.
long voluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

}  // namespace

TEST_F(ShippedRuntimeTest, KeepsNothingForTestsUntilRecordingIsOn) {
    EXPECT_FALSE(rt::isRecording());
    connectAndSendUpstream(3, "<upstream/>");
    EXPECT_TRUE(sent.empty());
    EXPECT_TRUE(rt::journal().empty());
    // Both instances are gone, and so are their records.
    EXPECT_TRUE(rt::senders().empty());
    EXPECT_TRUE(rt::receivers().empty());

    rt::setRecording(true);
    connectAndSendUpstream(3, "<upstream/>");
    EXPECT_EQ(sent, std::vector<std::string>(3, "<upstream/>"));
    EXPECT_EQ(rt::journal("NDIlib_recv_send_metadata").size(), 3u);
    EXPECT_EQ(rt::senders().size(), 1u);
    EXPECT_EQ(rt::receivers().size(), 1u);
    EXPECT_FALSE(rt::senders().front().alive);

    // Switching off drops what was kept.
    rt::setRecording(false);
    EXPECT_TRUE(rt::journal().empty());
    EXPECT_TRUE(rt::senders().empty());
    EXPECT_TRUE(rt::receivers().empty());
}

TEST_F(ShippedRuntimeTest, RecordingKeepsOnlyTheNewestWithinItsBounds) {
    rt::setRecording(true);

    // Upstream metadata: the newest 64 texts of a sender, each cut at 64 KiB.
    std::string big(100 * 1024, 'x');
    big.back() = 'e';
    connectAndSendUpstream(70, big);
    ASSERT_EQ(sent.size(), 64u);
    EXPECT_EQ(sent.front(), std::string(64 * 1024, 'x'));

    // The journal: each argument text cut at 512 bytes, the newest 100000 calls.
    const auto sends = rt::journal("NDIlib_recv_send_metadata");
    ASSERT_FALSE(sends.empty());
    EXPECT_LE(sends.front().arguments.size(), 512u + 3 + 16);
    for (int i = 0; i < 100010; ++i) {
        NDIlib_version();
    }
    const auto entries = rt::journal();
    ASSERT_EQ(entries.size(), 100000u);
    EXPECT_EQ(entries.front().function, "NDIlib_version");
    EXPECT_EQ(entries.back().sequence - entries.front().sequence, 99999u);

    // Destroyed instances: the newest 1000 records of each kind; the live ones always.
    ScopedSender live("live");
    for (int i = 0; i < 1005; ++i) {
        ScopedReceiver receiver(nullptr);
        ASSERT_NE(receiver.get(), nullptr);
    }
    const auto receivers = rt::receivers();
    ASSERT_EQ(receivers.size(), 1000u);
    EXPECT_EQ(receivers.back().id - receivers.front().id, 999u);
    bool liveSenderKept = false;
    for (const auto& info : rt::senders()) {
        liveSenderKept = liveSenderKept || (info.alive && info.name == "live");
    }
    EXPECT_TRUE(liveSenderKept);
}

// A zero timeout asks whether something is there now; sleeping even for the timer slack
// costs a sender that checks for receivers before every frame tens of microseconds.
TEST_F(ShippedRuntimeTest, ZeroTimeoutWaitsNeverBlock) {
    ScopedSender sender("waits");
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(nullptr);
    ASSERT_NE(finder, nullptr);
    uint32_t count = 0;
    NDIlib_find_get_current_sources(finder, &count);
    ScopedReceiver receiver(nullptr);
    NDIlib_metadata_frame_t metadata;
    NDIlib_tally_t tally;
    NDIlib_send_get_tally(sender.get(), &tally, 0);
    NDIlib_video_frame_v2_t video;
    NDIlib_audio_frame_v2_t audio;

    struct Wait {
        const char* name;
        void (*call)(NDIlib_send_instance_t, NDIlib_find_instance_t, NDIlib_recv_instance_t,
                     NDIlib_metadata_frame_t*, NDIlib_tally_t*, NDIlib_video_frame_v2_t*,
                     NDIlib_audio_frame_v2_t*);
    };
    const Wait waits[] = {
        {"NDIlib_send_get_no_connections",
         [](auto s, auto, auto, auto, auto, auto, auto) {
             EXPECT_EQ(NDIlib_send_get_no_connections(s, 0), 0);
         }},
        {"NDIlib_send_capture",
         [](auto s, auto, auto, auto m, auto, auto, auto) {
             EXPECT_EQ(NDIlib_send_capture(s, m, 0), NDIlib_frame_type_none);
         }},
        {"NDIlib_send_get_tally", [](auto s, auto, auto, auto, auto t, auto,
                                     auto) { EXPECT_FALSE(NDIlib_send_get_tally(s, t, 0)); }},
        {"NDIlib_find_wait_for_sources",
         [](auto, auto f, auto, auto, auto, auto, auto) {
             EXPECT_FALSE(NDIlib_find_wait_for_sources(f, 0));
         }},
        {"NDIlib_recv_capture_v2",
         [](auto, auto, auto r, auto, auto, auto v, auto a) {
             EXPECT_EQ(NDIlib_recv_capture_v2(r, v, a, nullptr, 0), NDIlib_frame_type_none);
         }},
    };
    for (const Wait& wait : waits) {
        const long before = voluntarySwitches();
        for (int i = 0; i < 200; ++i) {
            wait.call(sender.get(), finder, receiver.get(), &metadata, &tally, &video, &audio);
        }
        EXPECT_EQ(voluntarySwitches() - before, 0) << wait.name << " blocked";
    }
    NDIlib_find_destroy(finder);
}

// The text ends exactly at the end of readable memory: a read past its length faults.
TEST_F(ShippedRuntimeTest, MetadataWithALengthIsNeverReadPastIt) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory =
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(memory) + page, page, PROT_NONE), 0);
    const std::string text = "<korvel_ndi remoteControl=\"true\"/>";
    char* unterminated = static_cast<char*>(memory) + page - text.size();
    text.copy(unterminated, text.size());

    for (const bool recording : {false, true}) {
        SCOPED_TRACE(recording ? "recording" : "not recording");
        rt::setRecording(recording);
        ScopedSender sender("metadata");
        ScopedReceiver receiver(sender.source());
        NDIlib_metadata_frame_t frame;
        frame.p_data = unterminated;
        frame.length = static_cast<int>(text.size());
        NDIlib_send_add_connection_metadata(sender.get(), &frame);
        NDIlib_send_send_metadata(sender.get(), &frame);
        EXPECT_TRUE(NDIlib_recv_send_metadata(receiver.get(), &frame));

        EXPECT_EQ(rt::senderInfo(sender.get()).connectionMetadata, std::vector<std::string>{text});
        NDIlib_metadata_frame_t received;
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(NDIlib_recv_capture_v2(receiver.get(), nullptr, nullptr, &received, 0),
                      NDIlib_frame_type_metadata);
            EXPECT_EQ(std::string(received.p_data), text);
            NDIlib_recv_free_metadata(receiver.get(), &received);
        }
        if (recording) {
            const auto added = rt::journal("NDIlib_send_add_connection_metadata");
            ASSERT_EQ(added.size(), 1u);
            EXPECT_NE(added.front().arguments.find("text=\"" + text + "\""), std::string::npos)
                << added.front().arguments;
        }
    }
    munmap(memory, 2 * page);
}
