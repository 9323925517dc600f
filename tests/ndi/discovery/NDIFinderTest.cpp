#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "ndi/discovery/NDIFinder.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Error;
using korvel::test::waitUntil;

namespace {

// The journal grows with each poll, so its size serves as the clock by which tests measure the
// finding thread's progress.
size_t polls() {
    return rt::journal("NDIlib_find_get_current_sources").size();
}

// Waits for `cycles` more polls of the finding thread.
bool waitForPolls(size_t cycles) {
    // The target is fixed before the wait, so earlier polls do not count: with 7 in the journal
    // and 3 cycles asked for, the wait ends at 10.
    const size_t target = polls() + cycles;
    return waitUntil([target] { return polls() >= target; });
}

class NDIFinderTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::reset();
        ASSERT_TRUE(NDIlib_initialize());
    }
    void TearDown() override {
        // The finder goes first: its destructor joins the thread, which must not poll a runtime
        // that is already destroyed. The reset comes last so that injected sources and forced
        // failures do not reach the next test.
        finder.reset();
        NDIlib_destroy();
        rt::reset();
    }

    // Leaves the changed flag as it is, unlike nextChange(). The copy lets the caller compare
    // without holding the lock.
    std::vector<NDISource> readSources() {
        finder->lockSources();
        std::vector<NDISource> copy = finder->getSources();
        finder->unlockSources();
        return copy;
    }

    // Waits for the changed flag, takes the list and clears the flag as the host does.
    std::vector<NDISource> nextChange() {
        // ASSERT_TRUE needs a function returning void, so a timeout is recorded here and the
        // current list is still returned.
        EXPECT_TRUE(waitUntil([this] { return finder->haveSourcesChanged(); }));
        finder->lockSources();
        std::vector<NDISource> copy = finder->getSources();
        // Cleared before the unlock: a rebuild needs the lock, so none can fall between the copy
        // and the clear. Cleared after it, the flag of a newer list could be wiped out and that
        // change would be missed.
        finder->setSourcesChanged(false);
        finder->unlockSources();
        return copy;
    }

    void start(unsigned int timeout) {
        finder->setFindingTimeout(timeout);
        finder->startFinding();
    }

    // Declared before the finder, so it is built first and destroyed last, and covers everything
    // the finder logs.
    korvel::test::LogCapture capture;
    std::shared_ptr<NDIFinder> finder = std::make_shared<NDIFinder>();
};

using Sources = std::vector<NDISource>;

}  // namespace

TEST_F(NDIFinderTest, ConstructionTouchesNothing) {
    EXPECT_EQ(finder->getFindingTimeout(), 1000u);
    EXPECT_FALSE(finder->haveSourcesChanged());
    EXPECT_EQ(finder->getSourceCount(), 0);
    EXPECT_EQ(finder->getSourceIndex("anything"), -1);
    EXPECT_EQ(finder->getSourceName(0), nullptr);
    finder->stopFinding();  // idle: nothing to stop
    finder.reset();
    // Read after finder.reset(), so the destructor of a finder that never started is covered too.
    EXPECT_EQ(rt::journal().size(), 1u);  // only the fixture's NDIlib_initialize
}

// On a first start an empty result equals the finder's own empty list and is no change. The five
// polls make sure the thread has looked before the flag is checked.
TEST_F(NDIFinderTest, NoSourcesLeaveTheFlagDown) {
    start(2);
    ASSERT_TRUE(waitForPolls(5));
    EXPECT_FALSE(finder->haveSourcesChanged());
    EXPECT_EQ(finder->getSourceCount(), 0);
    EXPECT_TRUE(readSources().empty());
}

// The runtime's list is compared by content: a source replaced by another within one
// cycle keeps the count but is a change.
TEST_F(NDIFinderTest, EveryChangeIsReportedAlsoWhenTheCountStaysTheSame) {
    rt::injectSource("HOST (a)", "url-a");
    // The long timeout lets a clear and the following inject fall between two polls. With 2, a
    // poll could land between them and nextChange() would return an empty list.
    start(200);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));

    // Replaced between two polls.
    rt::clearInjectedSources();
    rt::injectSource("HOST (b)", "url-b");
    EXPECT_EQ(nextChange(), (Sources{{"HOST (b)", "url-b"}}));

    // Only the address changed.
    rt::clearInjectedSources();
    rt::injectSource("HOST (b)", "url-b2");
    EXPECT_EQ(nextChange(), (Sources{{"HOST (b)", "url-b2"}}));

    rt::clearInjectedSources();
    EXPECT_EQ(nextChange(), Sources{});
    EXPECT_EQ(finder->getSourceCount(), 0);
}

// A restarted thread starts from an empty list: the host must hear that the sources it
// copied before are gone, also when none have come back.
TEST_F(NDIFinderTest, ARestartThatFindsNothingReportsTheEmptiedList) {
    rt::injectSource("HOST (a)", "url-a");
    start(2);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));
    finder->stopFinding();
    rt::clearInjectedSources();
    start(2);
    EXPECT_EQ(nextChange(), Sources{});
    // The emptied list is reported once: further polls with the same empty result leave the flag
    // down.
    ASSERT_TRUE(waitForPolls(3));
    EXPECT_FALSE(finder->haveSourcesChanged());
}

TEST_F(NDIFinderTest, PublishedSendersAreListedInTheRuntimesOrder) {
    NDIlib_send_create_t create;
    create.p_ndi_name = "first";
    NDIlib_send_instance_t first = NDIlib_send_create(&create);
    create.p_ndi_name = "second";
    NDIlib_send_instance_t second = NDIlib_send_create(&create);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    const rt::SenderInfo one = rt::senderInfo(first);
    const rt::SenderInfo two = rt::senderInfo(second);

    start(2);
    Sources expected{{one.fullName, one.urlAddress}, {two.fullName, two.urlAddress}};
    // The thread may see the runtime between the two creations: wait for the full list.
    Sources seen;
    ASSERT_TRUE(waitUntil([&] {
        // The flag is tested first because nextChange() waits by itself. A list with the first
        // sender alone does not match, and the outer wait goes round again.
        if (finder->haveSourcesChanged())
            seen = nextChange();
        return seen == expected;
    }));
    EXPECT_EQ(finder->getSourceIndex(two.fullName), 1);
    // In a filled list an unknown name gives the count, one past the last index, whereas an empty
    // list gives -1.
    EXPECT_EQ(finder->getSourceIndex("HOST (none)"), 2);

    NDIlib_send_destroy(first);
    EXPECT_EQ(nextChange(), (Sources{{two.fullName, two.urlAddress}}));
    NDIlib_send_destroy(second);
}

// Nameless entries are left out, with one line each time their number changes: not one per
// entry (10,000 of them gave 10,000 lines) nor one per rebuild.
TEST_F(NDIFinderTest, NamelessEntriesAreSkippedWithOneLinePerChangeOfTheirNumber) {
    rt::injectSource("", "url-empty");
    rt::injectSource(nullptr, "url-null");
    rt::injectSource("HOST (x)", nullptr);
    start(2);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (x)", ""}}));
    ASSERT_TRUE(waitForPolls(10));
    EXPECT_FALSE(finder->haveSourcesChanged());
    EXPECT_EQ(capture.count("Invalid NDI sender name"), 1u);
    EXPECT_TRUE(capture.contains(
        Error, "Invalid NDI sender name: 2 of the 3 sources listed have no name and are left out"));

    // A real change rebuilds; the nameless entries are the same two.
    rt::injectSource("HOST (y)", "url-y");
    EXPECT_EQ(nextChange(), (Sources{{"HOST (x)", ""}, {"HOST (y)", "url-y"}}));
    EXPECT_EQ(capture.count("Invalid NDI sender name"), 1u);

    // All at once: the thread would see each number on the way.
    finder->stopFinding();
    for (int i = 0; i < 10000; ++i) {
        rt::injectSource("", "url-nameless");
    }
    // The restart empties the list first, then builds it again.
    start(2);
    ASSERT_TRUE(waitUntil([this] { return readSources().size() == 2u; }));
    ASSERT_TRUE(waitForPolls(3));
    EXPECT_EQ(capture.count("Invalid NDI sender name"), 2u);
    EXPECT_TRUE(capture.contains(Error, "Invalid NDI sender name: 10002 of the 10004 sources"));
}

// The runtime's count is outside input: a list said to hold more entries than any network
// has (and more than its array holds) is left alone, the last list stays, the process lives.
TEST_F(NDIFinderTest, AListLongerThanAnyNetworkHoldsIsLeftAlone) {
    rt::injectSource("HOST (a)", "url-a");
    start(2);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));
    rt::reportSourceCount(0xFFFFFFFFLL);
    rt::injectSource("HOST (b)", "url-b");
    ASSERT_TRUE(waitForPolls(10));
    EXPECT_FALSE(finder->haveSourcesChanged());
    EXPECT_EQ(readSources(), (Sources{{"HOST (a)", "url-a"}}));
    EXPECT_EQ(finder->findSources(50), 0);
    EXPECT_EQ(capture.count("lists 4294967295 sources, more than the 65536 taken"), 1u);

    rt::reportSourceCount(-1);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}, {"HOST (b)", "url-b"}}));
    EXPECT_EQ(capture.count("source list is taken again"), 1u);
}

TEST_F(NDIFinderTest, TheFlagIsRaisedOnlyAfterARebuildTheHostHeldUp) {
    rt::injectSource("HOST (a)", "url-a");
    start(2);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));

    finder->lockSources();
    rt::injectSource("HOST (b)", "url-b");
    ASSERT_TRUE(waitForPolls(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The thread waits for the list while the host holds it.
    EXPECT_FALSE(finder->haveSourcesChanged());
    EXPECT_EQ(finder->getSources(), (Sources{{"HOST (a)", "url-a"}}));
    // This clear cannot swallow the pending change: the thread raises the flag after its rebuild,
    // which is still waiting for the lock.
    finder->setSourcesChanged(false);
    finder->unlockSources();

    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}, {"HOST (b)", "url-b"}}));
}

TEST_F(NDIFinderTest, TheSourceLockBelongsToTheThreadThatTookIt) {
    finder->lockSources();
    // The refused second lock leaves the first one held, so the unlock further down succeeds.
    EXPECT_THROW(finder->lockSources(), std::system_error);
    std::thread other([this] { EXPECT_THROW(finder->unlockSources(), std::system_error); });
    other.join();
    finder->unlockSources();
    EXPECT_THROW(finder->unlockSources(), std::system_error);
    // Still usable afterwards.
    finder->lockSources();
    finder->unlockSources();
}

TEST_F(NDIFinderTest, StartingTwiceRunsOneThreadAndStopReturnsAfterOneCycle) {
    finder->setFindingTimeout(50);
    finder->startFinding();
    finder->startFinding();
    finder->stopFinding();
    finder->stopFinding();
    EXPECT_EQ(capture.count("Starting finding thread ..."), 1u);
    EXPECT_EQ(capture.count("Stopping finding thread ..."), 1u);
    // At most one, not exactly one: the stop may arrive before the new thread has created its
    // runtime finder or polled.
    EXPECT_LE(rt::journal("NDIlib_find_create_v2").size(), 1u);
    EXPECT_LE(polls(), 1u);

    // And it can be started again.
    start(2);
    ASSERT_TRUE(waitForPolls(3));
}

TEST_F(NDIFinderTest, WithoutARuntimeFinderTheThreadEndsAndTheNextStartRetries) {
    rt::failFindCreate(rt::CreateFailure::All);
    start(2);
    // This message marks the end of the thread's attempt, so the failure is lifted only after it
    // has taken effect.
    ASSERT_TRUE(waitUntil(
        [this] { return capture.count("Error finding sources: No NDI Finder created") == 1; }));
    EXPECT_TRUE(capture.contains(Error, "Failed to create NDI finder"));
    EXPECT_EQ(polls(), 0u);

    rt::failFindCreate(rt::CreateFailure::None);
    rt::injectSource("HOST (a)", "url-a");
    start(2);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));
    // The thread that ended by itself was joined before the new one started.
    EXPECT_EQ(capture.count("Stopping finding thread ..."), 1u);
}

TEST_F(NDIFinderTest, ReleasingTheRuntimeFinderEmptiesTheListAndEndsTheThread) {
    rt::injectSource("HOST (a)", "url-a");
    start(2);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));
    finder->releaseFinder();
    // The list is already empty when releaseFinder() returns, without waiting for the thread.
    EXPECT_EQ(finder->getSourceCount(), 0);
    EXPECT_EQ(nextChange(), Sources{});
    EXPECT_EQ(rt::libraryState().liveFinders, 0);
    // The thread has nothing to poll any more and stops by itself.
    const size_t pollsAtRelease = polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(polls(), pollsAtRelease);

    start(2);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));
    EXPECT_EQ(rt::journal("NDIlib_find_create_v2").size(), 2u);
}

TEST_F(NDIFinderTest, DestroyingARunningFinderJoinsItsThreadFirst) {
    start(2);
    // Also guarantees that the journal holds a poll, which back() needs below.
    ASSERT_TRUE(waitForPolls(3));
    finder.reset();
    const auto destroyed = rt::journal("NDIlib_find_destroy");
    ASSERT_EQ(destroyed.size(), 1u);
    const auto lastPoll = rt::journal("NDIlib_find_get_current_sources").back();
    // Sequence numbers run across the different runtime calls, so a poll can be ordered against
    // the destroy.
    EXPECT_LT(lastPoll.sequence, destroyed[0].sequence);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(rt::journal("NDIlib_find_get_current_sources").back().sequence, lastPoll.sequence);
}

TEST_F(NDIFinderTest, OneShotFindingRebuildsOnlyOnAChange) {
    rt::injectSource("HOST (a)", "url-a");
    rt::injectSource("HOST (b)", "url-b");
    int found = 0;
    // A call that sees no change returns 0 and is repeated; found keeps the result of the call
    // that ended the wait.
    ASSERT_TRUE(waitUntil([&] { return (found = finder->findSources(20)) != 0; }));
    EXPECT_EQ(found, 2);
    EXPECT_EQ(readSources(), (Sources{{"HOST (a)", "url-a"}, {"HOST (b)", "url-b"}}));
    // One-shot finding tells its caller of a change by the return value and leaves the flag down.
    EXPECT_FALSE(finder->haveSourcesChanged());

    // Nothing changes within the timeout: 0, and the list stays as it was.
    EXPECT_EQ(finder->findSources(20), 0);
    EXPECT_EQ(finder->getSourceCount(), 2);
    EXPECT_EQ(finder->getSourceIndex("HOST (b)"), 1);
}
