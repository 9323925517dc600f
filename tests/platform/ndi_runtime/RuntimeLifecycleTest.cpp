/*
 * Checks the runtime's library level behaviour: counted initialisation, switched failures, null
 * and stale handles, the call journal and what a reset keeps. Unlike the other fixture, this one
 * does not initialise the library, so each test decides when that happens and can look at the
 * state before it. Tests drive the public calls and then read the effect from the runtime's state,
 * records and journal. TearDown gives back the references a test still holds, so the next test
 * starts uninitialised.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/platform/ndi_runtime/RuntimeFixture.h"

namespace {

class RuntimeLifecycle : public ::testing::Test {
protected:
    void SetUp() override { rt::reset(); }
    void TearDown() override {
        // A test may end, or stop at a failed assertion, while it still holds references. Each
        // destroy gives one back, and the reset alone would leave them in place.
        while (rt::libraryState().references > 0) {
            NDIlib_destroy();
        }
        rt::reset();
    }
};

// The reference count goes 0, 1, 2, 1, 0. Creation works while it is above zero and returns null
// before the first initialise and after the last matching destroy.
TEST_F(RuntimeLifecycle, InitializeIsCountedAndInstancesNeedIt) {
    EXPECT_TRUE(NDIlib_is_supported_CPU());
    ASSERT_NE(nullptr, NDIlib_version());
    EXPECT_GT(std::strlen(NDIlib_version()), 0u);

    NDIlib_send_create_t create;
    create.p_ndi_name = "early";
    // The settings are valid and are used again below with success, so this null can only come
    // from the missing initialisation.
    EXPECT_EQ(nullptr, NDIlib_send_create(&create));
    EXPECT_EQ(nullptr, NDIlib_find_create_v2(nullptr));
    EXPECT_EQ(nullptr, NDIlib_recv_create_v3(nullptr));

    ASSERT_TRUE(NDIlib_initialize());
    ASSERT_TRUE(NDIlib_initialize());
    NDIlib_destroy();
    // One reference is still held.
    NDIlib_send_instance_t sender = NDIlib_send_create(&create);
    ASSERT_NE(nullptr, sender);
    NDIlib_send_destroy(sender);
    NDIlib_destroy();
    EXPECT_EQ(nullptr, NDIlib_send_create(&create));
    EXPECT_EQ(0, rt::libraryState().references);
    // These count calls, not references: two initialises and two destroys so far, although the
    // reference count is back at zero.
    EXPECT_EQ(2, rt::libraryState().initializeCalls);
    EXPECT_EQ(2, rt::libraryState().destroyCalls);
    // An unmatched destroy does nothing harmful.
    NDIlib_destroy();
    EXPECT_EQ(0, rt::libraryState().references);
}

// The two switches act separately. An unsupported CPU makes both the query and the initialise
// fail, while the second switch fails the initialise alone. A failed initialise must not leave a
// reference behind.
TEST_F(RuntimeLifecycle, CpuRefusalAndInitializeFailure) {
    rt::setCpuSupported(false);
    EXPECT_FALSE(NDIlib_is_supported_CPU());
    EXPECT_FALSE(NDIlib_initialize());
    rt::setCpuSupported(true);

    rt::setInitializeFails(true);
    EXPECT_TRUE(NDIlib_is_supported_CPU());
    EXPECT_FALSE(NDIlib_initialize());
    EXPECT_EQ(nullptr, NDIlib_find_create_v2(nullptr));
    EXPECT_EQ(0, rt::libraryState().references);
    rt::setInitializeFails(false);
    EXPECT_TRUE(NDIlib_initialize());
}

// Next fails a single creation and then clears itself. All keeps failing until None is set.
TEST_F(RuntimeLifecycle, CreateFailureSwitchesNextAndAll) {
    ASSERT_TRUE(NDIlib_initialize());
    NDIlib_send_create_t send;
    send.p_ndi_name = "switch";

    // Handles of the three kinds are plain void pointers, so one pair of create and destroy
    // signatures fits finders, receivers and senders.
    struct Case {
        const char* kind;
        std::function<void(rt::CreateFailure)> set;
        std::function<void*()> create;
        std::function<void(void*)> destroy;
    };
    const Case cases[] = {
        {"find", rt::failFindCreate, [] { return NDIlib_find_create_v2(nullptr); },
         NDIlib_find_destroy},
        {"recv", rt::failRecvCreate, [] { return NDIlib_recv_create_v3(nullptr); },
         NDIlib_recv_destroy},
        {"send", rt::failSendCreate, [&send] { return NDIlib_send_create(&send); },
         NDIlib_send_destroy},
    };
    // The library stays initialised throughout, so a null here comes from the switch. The two
    // successful creations are destroyed within the pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        c.set(rt::CreateFailure::Next);
        EXPECT_EQ(nullptr, c.create());
        void* second = c.create();
        EXPECT_NE(nullptr, second);
        c.destroy(second);

        c.set(rt::CreateFailure::All);
        EXPECT_EQ(nullptr, c.create());
        EXPECT_EQ(nullptr, c.create());
        c.set(rt::CreateFailure::None);
        void* again = c.create();
        EXPECT_NE(nullptr, again);
        c.destroy(again);
    }
}

TEST_F(RuntimeLifecycle, DestroyRecordsInstancesLeftAlive) {
    ASSERT_TRUE(NDIlib_initialize());
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(nullptr);
    NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(nullptr);
    NDIlib_destroy();
    // This is a copy of the state, taken before the finder and receiver are destroyed below. It
    // holds the numbers recorded when the last reference went: one finder plus one receiver makes
    // two instances.
    const rt::LibraryState state = rt::libraryState();
    EXPECT_EQ(1, state.findersAliveAtDestroy);
    EXPECT_EQ(1, state.receiversAliveAtDestroy);
    EXPECT_EQ(0, state.sendersAliveAtDestroy);
    EXPECT_EQ(2, state.instancesAliveAtDestroy());
    // They still work and can be destroyed afterwards.
    uint32_t count = 99;
    NDIlib_find_get_current_sources(finder, &count);
    EXPECT_EQ(0u, count);
    NDIlib_find_destroy(finder);
    NDIlib_recv_destroy(receiver);
    EXPECT_EQ(0, rt::libraryState().liveFinders);
    EXPECT_EQ(0, rt::libraryState().liveReceivers);
}

// Three ways to lack a name: the field left unset, an empty string, and no settings at all. Each
// must return null, although the library is initialised.
TEST_F(RuntimeLifecycle, SenderNeedsAName) {
    ASSERT_TRUE(NDIlib_initialize());
    NDIlib_send_create_t create;
    EXPECT_EQ(nullptr, NDIlib_send_create(&create));
    create.p_ndi_name = "";
    EXPECT_EQ(nullptr, NDIlib_send_create(&create));
    EXPECT_EQ(nullptr, NDIlib_send_create(nullptr));
}

// Every call with a null instance, a destroyed instance or null out-pointers returns its
// failure value and touches nothing.
TEST_F(RuntimeLifecycle, NullAndStaleHandlesAreHarmless) {
    ASSERT_TRUE(NDIlib_initialize());
    // Each of these handles is created and destroyed at once, leaving a pointer value the runtime
    // once handed out but no longer accepts.
    NDIlib_recv_instance_t staleReceiver = NDIlib_recv_create_v3(nullptr);
    NDIlib_recv_destroy(staleReceiver);
    NDIlib_send_create_t create;
    create.p_ndi_name = "stale";
    NDIlib_send_instance_t staleSender = NDIlib_send_create(&create);
    NDIlib_send_destroy(staleSender);
    NDIlib_find_instance_t staleFinder = NDIlib_find_create_v2(nullptr);
    NDIlib_find_destroy(staleFinder);

    // The same calls run twice, first with null and then with the stale handle, and must give the
    // same results.
    for (void* receiver : {static_cast<void*>(nullptr), staleReceiver}) {
        NDIlib_video_frame_v2_t video;
        NDIlib_metadata_frame_t metadata;
        NDIlib_audio_frame_v2_t audio;
        EXPECT_EQ(NDIlib_frame_type_none,
                  NDIlib_recv_capture_v2(receiver, &video, &audio, &metadata, 10));
        EXPECT_EQ(NDIlib_frame_type_none,
                  NDIlib_recv_capture_v3(receiver, &video, nullptr, &metadata, 0));
        NDIlib_recv_free_video_v2(receiver, &video);
        NDIlib_recv_free_audio_v2(receiver, nullptr);
        NDIlib_recv_free_metadata(receiver, nullptr);
        NDIlib_recv_connect(receiver, nullptr);
        NDIlib_tally_t tally;
        EXPECT_FALSE(NDIlib_recv_set_tally(receiver, &tally));
        NDIlib_metadata_frame_t up;
        up.p_data = const_cast<char*>("<x/>");
        EXPECT_FALSE(NDIlib_recv_send_metadata(receiver, &up));
        EXPECT_EQ(0, NDIlib_recv_get_no_connections(receiver));
        NDIlib_recv_performance_t total, dropped;
        // A nonzero start value shows that the call clears the caller's structure even when it has
        // no receiver to report on.
        total.video_frames = 5;
        NDIlib_recv_get_performance(receiver, &total, &dropped);
        EXPECT_EQ(0, total.video_frames);
        NDIlib_recv_get_performance(receiver, nullptr, nullptr);
        NDIlib_recv_get_queue(receiver, nullptr);
        NDIlib_recv_destroy(receiver);
    }
    // Each pass makes three free calls, for video, audio and metadata, so two passes make 6. Frees
    // with a null frame pointer are counted as well.
    EXPECT_EQ(6, rt::strayFrees());

    for (void* sender : {static_cast<void*>(nullptr), staleSender}) {
        // The frame itself is valid, so nothing but the handle can be the reason that these sends
        // have no effect.
        TestFrame frame(8, 2, NDIlib_FourCC_video_type_BGRA);
        NDIlib_send_send_video_v2(sender, &frame.frame);
        NDIlib_send_send_video_async_v2(sender, &frame.frame);
        NDIlib_send_send_video_async_v2(sender, nullptr);
        NDIlib_send_send_audio_v2(sender, nullptr);
        NDIlib_send_send_metadata(sender, nullptr);
        NDIlib_util_send_send_audio_interleaved_16s(sender, nullptr);
        EXPECT_EQ(0, NDIlib_send_get_no_connections(sender, 10));
        NDIlib_tally_t tally;
        EXPECT_FALSE(NDIlib_send_get_tally(sender, &tally, 0));
        NDIlib_metadata_frame_t metadata;
        EXPECT_EQ(NDIlib_frame_type_none, NDIlib_send_capture(sender, &metadata, 0));
        NDIlib_send_free_metadata(sender, nullptr);
        NDIlib_send_clear_connection_metadata(sender);
        NDIlib_send_add_connection_metadata(sender, nullptr);
        EXPECT_EQ(nullptr, NDIlib_send_get_source_name(sender));
        NDIlib_send_destroy(sender);
    }

    for (void* finder : {static_cast<void*>(nullptr), staleFinder}) {
        // Starts above zero to show that a failing list call still writes 0, which keeps a
        // caller's loop over the array from running.
        uint32_t count = 7;
        EXPECT_EQ(nullptr, NDIlib_find_get_current_sources(finder, &count));
        EXPECT_EQ(0u, count);
        EXPECT_EQ(nullptr, NDIlib_find_get_current_sources(finder, nullptr));
        EXPECT_FALSE(NDIlib_find_wait_for_sources(finder, 10));
        NDIlib_find_destroy(finder);
    }

    // These conversions take no instance, so their null case is tested outside the loops.
    NDIlib_util_audio_to_interleaved_16s_v2(nullptr, nullptr);
    NDIlib_util_audio_from_interleaved_16s_v2(nullptr, nullptr);
}

// Runs a fixed series of calls and compares the whole journal with it. An added, missing or
// reordered runtime call in this test needs the matching change in the expected list. Calls in the
// rt namespace leave no entry.
TEST_F(RuntimeLifecycle, JournalKeepsCallsInOrderWithArguments) {
    ASSERT_TRUE(NDIlib_initialize());
    NDIlib_send_create_t create;
    create.p_ndi_name = "journal";
    create.clock_video = false;
    NDIlib_send_instance_t sender = NDIlib_send_create(&create);
    NDIlib_recv_create_v3_t recvCreate;
    recvCreate.source_to_connect_to = *NDIlib_send_get_source_name(sender);
    recvCreate.color_format = NDIlib_recv_color_format_BGRX_BGRA;
    recvCreate.p_ndi_recv_name = "journal";
    // Copied now, because the expected list is built after the sender, which provides the address
    // text, has been destroyed.
    const std::string url = recvCreate.source_to_connect_to.p_url_address;
    NDIlib_recv_instance_t receiver = NDIlib_recv_create_v3(&recvCreate);
    NDIlib_tally_t tally;
    tally.on_program = true;
    NDIlib_recv_set_tally(receiver, &tally);
    NDIlib_metadata_frame_t up;
    up.p_data = const_cast<char*>("<ndi_hwaccel enabled=\"true\"/>");
    NDIlib_recv_send_metadata(receiver, &up);
    NDIlib_recv_connect(receiver, nullptr);
    NDIlib_send_send_video_async_v2(sender, nullptr);
    NDIlib_recv_destroy(receiver);
    NDIlib_send_destroy(sender);
    // A destroyed instance is still named by its record; a handle never handed out is not.
    NDIlib_recv_get_no_connections(receiver);
    // The address of a local variable serves as a handle the runtime has never seen.
    int neverCreated = 0;
    NDIlib_recv_get_no_connections(&neverCreated);

    const std::string host = rt::machineName();
    // Arguments the test did not set appear with their defaults, such as clock_audio=true. Enum
    // values are written as numbers, and quotes inside the metadata text are not escaped.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"NDIlib_initialize", "-> true"},
        {"NDIlib_send_create",
         "name=\"journal\" groups=null clock_video=false clock_audio=true -> send#1"},
        {"NDIlib_send_get_source_name", "send#1"},
        {"NDIlib_recv_create_v3", "source=\"" + host + " (journal)\" url=\"" + url +
                                      "\" color_format=0 "
                                      "bandwidth=100 allow_video_fields=true name=\"journal\" -> "
                                      "recv#1"},
        {"NDIlib_recv_set_tally", "recv#1 on_program=true on_preview=false -> true"},
        {"NDIlib_recv_send_metadata",
         "recv#1 text=\"<ndi_hwaccel enabled=\"true\"/>\" length=0 timecode=synthesize -> true"},
        {"NDIlib_recv_connect", "recv#1 source=null"},
        {"NDIlib_send_send_video_async_v2", "send#1 frame=null"},
        {"NDIlib_recv_destroy", "recv#1"},
        {"NDIlib_send_destroy", "send#1"},
        {"NDIlib_recv_get_no_connections", "recv#1 -> 0"},
        {"NDIlib_recv_get_no_connections", "instance#? -> 0"},
    };
    const auto journal = rt::journal();
    // The sizes must match before the loop, which indexes both lists by the same position.
    ASSERT_EQ(expected.size(), journal.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Sequence numbers start at 1, so the entry at index 0 carries 1.
        EXPECT_EQ(i + 1, journal[i].sequence);
        EXPECT_EQ(expected[i].first, journal[i].function);
        EXPECT_EQ(expected[i].second, journal[i].arguments);
    }
    // The filtered journal has one entry, from the explicit disconnect. Connecting through the
    // creation settings is not recorded as a connect call.
    EXPECT_EQ(1u, rt::journal("NDIlib_recv_connect").size());
}

// The first half sets switches and an entry that would break what follows, then shows that a reset
// undoes them. The second half resets while a sender is alive, to separate what is forgotten from
// what is kept.
TEST_F(RuntimeLifecycle, ResetRestoresSwitchesAndForgetsDestroyedInstances) {
    rt::setInitializeFails(true);
    rt::failSendCreate(rt::CreateFailure::All);
    rt::injectSource("injected", "1.2.3.4:5");
    rt::reset();
    ASSERT_TRUE(NDIlib_initialize());
    NDIlib_send_create_t create;
    create.p_ndi_name = "after reset";
    NDIlib_send_instance_t sender = NDIlib_send_create(&create);
    ASSERT_NE(nullptr, sender);
    NDIlib_find_instance_t finder = NDIlib_find_create_v2(nullptr);
    uint32_t count = 0;
    NDIlib_find_get_current_sources(finder, &count);
    EXPECT_EQ(1u, count);  // only the sender: the injected entry is gone
    NDIlib_find_destroy(finder);
    // The destroyed finder still has its record here. Only the reset below removes it.
    EXPECT_EQ(1u, rt::finders().size());

    rt::reset();
    EXPECT_TRUE(rt::journal().empty());
    EXPECT_TRUE(rt::finders().empty());
    ASSERT_EQ(1u, rt::senders().size());  // still alive, still recorded
    EXPECT_EQ(sender, rt::senders()[0].instance);
    // A reset does not touch the reference count, so the library is still initialised and the
    // sender can be destroyed normally.
    EXPECT_EQ(1, rt::libraryState().references);
    NDIlib_send_destroy(sender);
}

}  // namespace
