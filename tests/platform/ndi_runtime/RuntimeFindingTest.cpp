/*
 * Checks source discovery: which senders a finder lists, when waiting for sources reports a
 * change, and how long a returned array can be read. The fixture opens one finder with default
 * settings on an initialised runtime, and the tests change the directory around it by creating and
 * destroying senders or injecting entries. Listings go through a helper that copies them into
 * strings, so results can be compared after later calls. No test sleeps between publishing and
 * listing, since a change has to be visible as soon as the create or destroy call returns.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/ndi_runtime/RuntimeFixture.h"

namespace {

struct Listed {
    std::string name;
    std::string url;
};

// Copies the finder's array into owned strings, because the array may be replaced by the next list
// call on the same finder. A null pointer becomes "(null)", which keeps it distinct from an empty
// string in the expectations.
std::vector<Listed> listSources(NDIlib_find_instance_t finder) {
    uint32_t count = 0;
    const NDIlib_source_t* sources = NDIlib_find_get_current_sources(finder, &count);
    std::vector<Listed> result;
    for (uint32_t i = 0; i < count; ++i) {
        result.push_back({sources[i].p_ndi_name ? sources[i].p_ndi_name : "(null)",
                          sources[i].p_url_address ? sources[i].p_url_address : "(null)"});
    }
    return result;
}

class RuntimeFinding : public RuntimeTest {
protected:
    // The base goes first because a finder can't be created before the library is initialised.
    void SetUp() override {
        RuntimeTest::SetUp();
        finder = NDIlib_find_create_v2(nullptr);
        ASSERT_NE(nullptr, finder);
    }
    // The finder is destroyed while the library is still initialised, so it is not recorded as an
    // instance left alive. This also runs when SetUp failed, and then the finder may be null.
    void TearDown() override {
        NDIlib_find_destroy(finder);
        RuntimeTest::TearDown();
    }
    NDIlib_find_instance_t finder = nullptr;
};

// Entries come in publishing order. With A and B listed, removing A leaves B at index 0, and
// publishing A again appends it at index 1.
TEST_F(RuntimeFinding, PublishedSendersAreListedWithHostNameAndOwnAddress) {
    ScopedSender a("Camera A");
    ScopedSender b("Camera B");
    auto listed = listSources(finder);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(fullName("Camera A"), listed[0].name);
    EXPECT_EQ(fullName("Camera B"), listed[1].name);
    EXPECT_NE(listed[0].url, listed[1].url);
    EXPECT_STREQ(listed[0].name.c_str(), a.source()->p_ndi_name);
    EXPECT_STREQ(listed[0].url.c_str(), a.source()->p_url_address);

    // A sender published again under the same name gets a new address.
    const std::string oldUrl = listed[0].url;
    a.reset();
    listed = listSources(finder);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(fullName("Camera B"), listed[0].name);
    ScopedSender again("Camera A");
    listed = listSources(finder);
    ASSERT_EQ(2u, listed.size());
    EXPECT_EQ(fullName("Camera A"), listed[1].name);
    EXPECT_NE(oldUrl, listed[1].url);
}

// A wait that returns true uses up the change it reports, so the next wait starts from the new
// state and sees nothing until the directory changes again.
TEST_F(RuntimeFinding, WaitReportsChangesOnlyOnce) {
    EXPECT_FALSE(NDIlib_find_wait_for_sources(finder, 0));
    ScopedSender a("first");
    EXPECT_TRUE(NDIlib_find_wait_for_sources(finder, 0));
    EXPECT_FALSE(NDIlib_find_wait_for_sources(finder, 20));

    // A change made while waiting ends the wait.
    std::thread publisher([] {
        // The first sleep lets the main thread block in its wait, and the second keeps the sender
        // published long enough for that wait to see it. Without the second one the sender could
        // vanish before the waiter wakes.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ScopedSender b("second");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    // The 5000 ms is only a ceiling: the wait should end after about 30 ms, when the sender
    // appears.
    EXPECT_TRUE(NDIlib_find_wait_for_sources(finder, 5000));
    publisher.join();
    // "second" came and went: the list is back to what was reported before it came.
    const auto listed = listSources(finder);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(fullName("first"), listed[0].name);
    EXPECT_FALSE(NDIlib_find_wait_for_sources(finder, 0));
}

TEST_F(RuntimeFinding, WaitTimesOutWithoutChange) {
    const auto start = std::chrono::steady_clock::now();
    // The finder has no change pending here, so the wait must last its full timeout. The steady
    // clock keeps wall clock adjustments from spoiling the measurement.
    EXPECT_FALSE(NDIlib_find_wait_for_sources(finder, 50));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(RuntimeFinding, ArrayStaysValidUntilTheNextCall) {
    ScopedSender a("kept");
    uint32_t count = 0;
    const NDIlib_source_t* first = NDIlib_find_get_current_sources(finder, &count);
    ASSERT_EQ(1u, count);
    // Copied, because the text behind the pointer need not survive the second list call below.
    const std::string name = first[0].p_ndi_name;
    {
        // The directory changes, and another finder lists; this finder's array is untouched.
        ScopedSender b("other");
        NDIlib_find_instance_t other = NDIlib_find_create_v2(nullptr);
        uint32_t otherCount = 0;
        NDIlib_find_get_current_sources(other, &otherCount);
        EXPECT_EQ(2u, otherCount);
        NDIlib_find_destroy(other);
        EXPECT_EQ(name, first[0].p_ndi_name);
        EXPECT_NE(nullptr, first[0].p_url_address);
    }
    // The inner sender is gone by now, so this call, which may replace the first array, again
    // finds one source.
    const NDIlib_source_t* second = NDIlib_find_get_current_sources(finder, &count);
    ASSERT_EQ(1u, count);
    EXPECT_EQ(name, second[0].p_ndi_name);
}

// The sender is listed before the injected entries, and those keep their injection order. Null and
// empty fields must come through unchanged, which the "(null)" marker makes visible.
TEST_F(RuntimeFinding, LocalSourcesOnlyWhenAskedAndInjectedEntriesAsGiven) {
    ScopedSender local("local");
    rt::injectSource(nullptr, "10.0.0.1:5961");
    rt::injectSource("", "");
    rt::injectSource("REMOTE (cam)", nullptr);

    auto listed = listSources(finder);
    ASSERT_EQ(4u, listed.size());
    EXPECT_EQ(fullName("local"), listed[0].name);
    EXPECT_EQ("(null)", listed[1].name);
    EXPECT_EQ("10.0.0.1:5961", listed[1].url);
    EXPECT_EQ("", listed[2].name);
    EXPECT_EQ("", listed[2].url);
    EXPECT_EQ("REMOTE (cam)", listed[3].name);
    EXPECT_EQ("(null)", listed[3].url);

    NDIlib_find_create_t create;
    // Turning local sources off drops just the runtime's own sender, so four entries become three
    // and the first injected one moves to index 0.
    create.show_local_sources = false;
    NDIlib_find_instance_t remoteOnly = NDIlib_find_create_v2(&create);
    listed = listSources(remoteOnly);
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ("(null)", listed[0].name);
    NDIlib_find_destroy(remoteOnly);

    // Removing injected entries counts as a change too: the list shrinks from four to one, and the
    // pending wait returns true at once.
    rt::clearInjectedSources();
    EXPECT_TRUE(NDIlib_find_wait_for_sources(finder, 0));
    EXPECT_EQ(1u, listSources(finder).size());
}

// A sender without groups is seen by the default finder, while one in "Studio" is not. The groups
// text "other, studio" still finds it, so case and the space after the comma do not matter.
TEST_F(RuntimeFinding, GroupsSeparateSenders) {
    ScopedSender publicSender("everyone");
    ScopedSender studio("studio only", false, "Studio");
    EXPECT_EQ(1u, listSources(finder).size());

    NDIlib_find_create_t create;
    create.p_groups = "other, studio";
    NDIlib_find_instance_t studioFinder = NDIlib_find_create_v2(&create);
    const auto listed = listSources(studioFinder);
    ASSERT_EQ(1u, listed.size());
    EXPECT_EQ(fullName("studio only"), listed[0].name);
    NDIlib_find_destroy(studioFinder);
}

TEST_F(RuntimeFinding, DestroyEndsAWaitOnAnotherThread) {
    NDIlib_find_instance_t waited = NDIlib_find_create_v2(nullptr);
    // Starts as true so that false can only come from the wait. It is read after the join, which
    // makes the other thread's write visible.
    bool result = true;
    std::thread waiter([&] { result = NDIlib_find_wait_for_sources(waited, 10000); });
    // Give the waiter time to block; the outcome is the same if it has not yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    NDIlib_find_destroy(waited);
    waiter.join();
    EXPECT_FALSE(result);
}

}  // namespace
