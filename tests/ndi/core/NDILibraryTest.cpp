/*
 * Drives NDILibrary through starting, failing, finding sources and shutting down, against a
 * runtime whose behaviour the tests set and whose calls it records in a journal. A test changes
 * the runtime through the rt controls, calls the library, then compares journal counts and
 * sequence numbers, live object counts, log lines and message boxes. Discovery polls on a thread
 * of its own, so tests that depend on it wait for a journal entry before going on. The runtime's
 * state is shared by the whole process, which is why the fixture resets it around each test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ndi/library/NDILibrary.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/os/MessageDialog.h"
#include "platform/os/scripted/ScriptedMessageDialog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Debug;
using korvel::logging::Fatal;

namespace {

using ShownBox = korvel::os::ScriptedMessageDialog::Box;

// The NDILibrary is a local of the test body, not a member, so its destructor has finished before
// TearDown() resets the runtime's state.
class NDILibraryTest : public ::testing::Test {
protected:
    // The tests expect exact call counts, so a journal left over from earlier calls would break
    // them.
    void SetUp() override { rt::reset(); }
    void TearDown() override { rt::reset(); }

    static size_t calls(const char* function) { return rt::journal(function).size(); }

    // Sequence number of the first journal entry of `function`, 0 when there is none.
    static uint64_t firstCall(const char* function) {
        auto entries = rt::journal(function);
        return entries.empty() ? 0 : entries.front().sequence;
    }

    // The result has to be asserted: false means that the wait ended without a call.
    static bool waitFor(const char* function) {
        return korvel::test::waitUntil([function] { return calls(function) > 0; });
    }

    korvel::test::LogCapture capture;
    // Declared before boxesShown, which is built from it. Members are destroyed in reverse order,
    // so the replacement ends while this reference to the dialog still exists.
    std::shared_ptr<korvel::os::ScriptedMessageDialog> dialog =
        std::make_shared<korvel::os::ScriptedMessageDialog>();
    korvel::os::ProcessWide<korvel::os::MessageDialog>::Replacement boxesShown{dialog};
};

}  // namespace

TEST_F(NDILibraryTest, InitializeTwiceInitialisesTheRuntimeOnce) {
    NDILibrary library;
    EXPECT_FALSE(library.isInitialized());
    EXPECT_FALSE(library.hasFinder());
    // Constructing touches nothing.
    EXPECT_TRUE(rt::journal().empty());

    EXPECT_TRUE(library.initialize());
    EXPECT_TRUE(library.initialize());
    EXPECT_TRUE(library.isInitialized());
    EXPECT_TRUE(library.hasFinder());
    // The second initialize() still writes its log line, hence the count of 2 below, but goes no
    // further: one processor check, one runtime start and one reference.
    EXPECT_EQ(calls("NDIlib_initialize"), 1u);
    EXPECT_EQ(calls("NDIlib_is_supported_CPU"), 1u);
    EXPECT_EQ(capture.count("Initializing NDI library ..."), 2u);
    EXPECT_TRUE(capture.contains(Debug, "Initializing NDI library ..."));
    EXPECT_EQ(rt::libraryState().references, 1);

    library.shutDown();
    EXPECT_FALSE(library.isInitialized());
    EXPECT_FALSE(library.hasFinder());
    EXPECT_TRUE(capture.contains(Debug, "Shutting down NDI library ..."));
    EXPECT_EQ(rt::libraryState().references, 0);

    // A new start after the shutdown gets a new finder and a new runtime reference.
    EXPECT_TRUE(library.initialize());
    EXPECT_TRUE(library.hasFinder());
    EXPECT_EQ(calls("NDIlib_initialize"), 2u);
    library.shutDown();
}

TEST_F(NDILibraryTest, RefusedProcessorIsFatalWithoutMessageBoxAndKeepsTheFinder) {
    rt::setCpuSupported(false);
    NDILibrary library;
    EXPECT_FALSE(library.initialize());
    EXPECT_FALSE(library.isInitialized());
    // The finder is there although initialize() failed, so hasFinder() says nothing about whether
    // the runtime started.
    EXPECT_TRUE(library.hasFinder());
    EXPECT_TRUE(capture.contains(Fatal, "CPU does not support NDI: NDILib requires SSE4.1"));
    EXPECT_TRUE(dialog->boxes().empty());
    EXPECT_EQ(calls("NDIlib_initialize"), 0u);

    // The instance stays usable: a retry on a supported processor succeeds.
    rt::setCpuSupported(true);
    EXPECT_TRUE(library.initialize());
    library.shutDown();
}

TEST_F(NDILibraryTest, FailingRuntimeIsFatalAndShowsTheMessageBox) {
    rt::setInitializeFails(true);
    NDILibrary library;
    EXPECT_FALSE(library.initialize());
    EXPECT_FALSE(library.isInitialized());
    EXPECT_TRUE(library.hasFinder());
    EXPECT_TRUE(capture.contains(Fatal, "Cannot run NDI: NDILib initialization failed"));
    const std::vector<ShownBox> boxes = dialog->boxes();
    // Asserted rather than expected, because boxes[0] must not be read from an empty vector.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "NDIreceiver");
    // The same two phrases as in the log line, joined by a line break here and by a colon there.
    EXPECT_EQ(boxes[0].text, "Cannot run NDI\nNDILib initialization failed");
    library.shutDown();
}

TEST_F(NDILibraryTest, ShutDownWithoutInitializeStillDestroysTheRuntime) {
    NDILibrary library;
    library.shutDown();
    library.shutDown();
    // Each shutDown() reaches NDIlib_destroy, even without a matching initialize(). The finder and
    // receiver steps are left out when there is nothing to destroy, as the next two counts show.
    EXPECT_EQ(calls("NDIlib_destroy"), 2u);
    EXPECT_EQ(calls("NDIlib_find_destroy"), 0u);
    EXPECT_EQ(capture.count("Destroying"), 0u);
    EXPECT_TRUE(library.initialize());
    library.shutDown();
}

TEST_F(NDILibraryTest, ShutDownEndsDiscoveryAndReceiversBeforeTheRuntime) {
    NDILibrary library;
    ASSERT_TRUE(library.initialize());
    library.startFindingSources(5);
    // Waits until the discovery thread has really polled, so that shutDown() meets a thread in use
    // and not one that has yet to start.
    ASSERT_TRUE(waitFor("NDIlib_find_get_current_sources"));
    ASSERT_NE(library.createReceiver(NDISource("HOST (a)", "url-a"), NDIReceiverSettings{}),
              nullptr);

    library.shutDown();
    const uint64_t finder = firstCall("NDIlib_find_destroy");
    const uint64_t receiver = firstCall("NDIlib_recv_destroy");
    const uint64_t runtime = firstCall("NDIlib_destroy");
    // firstCall() answers 0 for a missing call, and 0 would pass as the smaller side of EXPECT_LT,
    // so both smaller sides are checked first. The runtime's number needs no such check: if it
    // were 0, the second comparison would fail.
    ASSERT_NE(finder, 0u);
    ASSERT_NE(receiver, 0u);
    EXPECT_LT(finder, receiver);
    EXPECT_LT(receiver, runtime);
    EXPECT_EQ(rt::libraryState().instancesAliveAtDestroy(), 0);
    EXPECT_TRUE(capture.contains(korvel::logging::Info, "Destroying 1 NDI receivers ..."));
}

TEST_F(NDILibraryTest, DestructionReleasesEverythingButLeavesTheRuntime) {
    {
        NDILibrary library;
        ASSERT_TRUE(library.initialize());
        library.startFindingSources(5);
        ASSERT_TRUE(waitFor("NDIlib_find_get_current_sources"));
        ASSERT_NE(library.createReceiver(NDISource("HOST (a)", "url-a"), NDIReceiverSettings{}),
                  nullptr);
    }
    // Leaving the scope ran only the destructor. It ends discovery and destroys the receiver, but
    // keeps the reference that initialize() took.
    EXPECT_EQ(rt::libraryState().liveFinders, 0);
    EXPECT_EQ(rt::libraryState().liveReceivers, 0);
    EXPECT_EQ(calls("NDIlib_destroy"), 0u);
    EXPECT_EQ(rt::libraryState().references, 1);
    // Gives back the reference that the destructor left behind, as no shutDown() ran here.
    NDIlib_destroy();
}

// Before initialize() there is no finder, so the queries answer false, zero or empty and the other
// calls simply return. The empty journal at the end shows that none of them reached the runtime or
// made a finder on demand.
TEST_F(NDILibraryTest, DiscoveryWithoutFinderAnswersEmpty) {
    NDILibrary library;
    EXPECT_FALSE(library.haveSourcesChanged());
    EXPECT_EQ(library.getSourceCount(), 0);
    EXPECT_TRUE(library.getNDISources().empty());
    EXPECT_EQ(library.updateSources(0), 0);
    library.beginQuerySources();
    library.endQuerySources();
    library.stopFindingSources();
    EXPECT_FALSE(library.hasFinder());
    EXPECT_TRUE(rt::journal().empty());
}

TEST_F(NDILibraryTest, StartFindingSourcesAgainOnlyChangesTheInterval) {
    NDILibrary library;
    ASSERT_TRUE(library.initialize());
    library.startFindingSources(1000);
    ASSERT_TRUE(waitFor("NDIlib_find_get_current_sources"));
    // The running thread is asleep for a second; from its next cycle on it polls every 5 ms.
    library.startFindingSources(5);
    // With the new interval the first poll is followed by one sleep of about 1000 ms and then by
    // polls 5 ms apart, so the sixth comes after roughly 1020 ms. Were the interval still 1000 ms,
    // the sixth would come after about 5 seconds, beyond the 4 second limit, and the count below
    // would fall short.
    const auto start = std::chrono::steady_clock::now();
    while (calls("NDIlib_find_get_current_sources") < 6 &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(calls("NDIlib_find_get_current_sources"), 6u);
    // One finder and one start message for two calls: the second call neither replaced the finder
    // nor started another thread.
    EXPECT_EQ(calls("NDIlib_find_create_v2"), 1u);
    EXPECT_EQ(capture.count("Starting finding thread ..."), 1u);
    library.stopFindingSources();
    EXPECT_EQ(capture.count("Stopping finding thread ..."), 1u);
    library.shutDown();
}

#if !defined(_WIN32)
// (Windows test programs never reach the system's box: tests/support/win/NoMessageBox.cpp.)
TEST(MessageBox, WithoutAReplacementTheBoxGoesToStandardErrorAndAnswersOk) {
    // This test does not use the fixture, so no scripted dialog is in place. Capturing must begin
    // before show(), or the text would be lost to the real stream.
    testing::internal::CaptureStderr();
    const int answer =
        korvel::os::MessageDialog::current()->show("NDIreceiver", "Cannot run NDI\nsecond line");
    // Also ends the capture, so failure messages from the checks below reach standard error again.
    const std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, korvel::os::MessageBoxOk);
    EXPECT_NE(written.find("NDIreceiver"), std::string::npos) << written;
    EXPECT_NE(written.find("Cannot run NDI\nsecond line"), std::string::npos) << written;
}
#endif
