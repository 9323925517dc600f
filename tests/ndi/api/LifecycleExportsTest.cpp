/*
 * Checks the start, stop and information exports by calling them in-process and comparing their
 * status codes, log output and the runtime calls they cause. The runtime's test controls keep a
 * journal of calls and a library state, which the tests share as global state, so the fixture
 * resets both around each test. Several tests also start finding sources, because whether that is
 * accepted shows from outside if the plug-in counts as initialised.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ndi/api/DiscoveryExports.h"
#include "ndi/api/LifecycleExports.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LogCapture.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Debug;

namespace {

size_t calls(const char* function) {
    return rt::journal(function).size();
}

class LifecycleExportsTest : public ::testing::Test {
protected:
    void SetUp() override { rt::reset(); }
    void TearDown() override {
        // Shutdown comes before the reset, so a test may end while initialised and finding without
        // leaving that state to the next one.
        ShutdownNDI();
        rt::reset();
    }
};

}  // namespace

TEST_F(LifecycleExportsTest, LibraryInfoEndsWithTheRuntimeVersion) {
    const std::string info = GetLibraryInfo();
    const std::string head = "korvel NDI - " KORVEL_VERSION_TEXT " \n";
    const std::string version = NDIlib_version();
    ASSERT_FALSE(version.empty());
    ASSERT_EQ(info.compare(0, head.size(), head), 0) << info;
    const std::string tail = "Using NDI version:\n" + version;
    // Sizes are unsigned: without this fatal check, a short text would make the subtractions below
    // wrap to huge offsets.
    ASSERT_GE(info.size(), head.size() + tail.size());
    EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << info;
    // Between them exactly one line: the rights notice.
    const std::string rights = info.substr(head.size(), info.size() - head.size() - tail.size());
    EXPECT_GT(rights.size(), 1u);
    EXPECT_EQ(rights.find('\n'), rights.size() - 1) << rights;
}

// The same text for a host that cannot take a std::string, as snprintf hands it out.
TEST_F(LifecycleExportsTest, LibraryInfoTextIsTheSameTextInTheCallersBuffer) {
    ASSERT_EQ(InitializeNDI(), 0);
    const std::string info = GetLibraryInfo();
    int32_t length = -1;
    // A null buffer of size 0 only asks for the length. That length excludes the terminator, hence
    // the extra byte in the buffer and in the size passed next.
    ASSERT_EQ(GetLibraryInfoText(nullptr, 0, &length), 0);
    ASSERT_EQ(static_cast<size_t>(length), info.size());
    std::vector<char> buffer(info.size() + 1, 'x');
    ASSERT_EQ(GetLibraryInfoText(buffer.data(), length + 1, &length), 0);
    EXPECT_EQ(std::string(buffer.data()), info);
    // Too small: cut, terminated, and the length says how much room it needs.
    char cut[11] = "xxxxxxxxxx";
    ASSERT_EQ(GetLibraryInfoText(cut, sizeof(cut), &length), 0);
    EXPECT_EQ(std::string(cut), info.substr(0, 10));
    EXPECT_EQ(static_cast<size_t>(length), info.size());
}

TEST_F(LifecycleExportsTest, InitializeTwiceSucceedsTwiceAndLogsTheInformationEachTime) {
    korvel::test::LogCapture capture;
    EXPECT_EQ(InitializeNDI(), 0);
    EXPECT_EQ(InitializeNDI(), 0);
    // The second call succeeds without reaching the runtime again, yet still logs the text.
    EXPECT_EQ(calls("NDIlib_initialize"), 1u);
    // The version is a literal here, so it must change together with KORVEL_VERSION_TEXT.
    EXPECT_EQ(capture.count("korvel NDI - 1.1.0"), 2u);
    EXPECT_TRUE(capture.contains(Debug, "Using NDI version:\n" + std::string(NDIlib_version())));

    EXPECT_EQ(ShutdownNDI(), 0);
    EXPECT_TRUE(capture.contains(Debug, "korvel NDI shutting down ..."));
    EXPECT_EQ(rt::libraryState().references, 0);
}

TEST_F(LifecycleExportsTest, WithoutLoggerTheInformationIsNotBuilt) {
    EXPECT_EQ(InitializeNDI(), 0);
    // Building the text is the only reason to ask the runtime for its version here.
    EXPECT_EQ(calls("NDIlib_version"), 0u);
    EXPECT_EQ(ShutdownNDI(), 0);
}

TEST_F(LifecycleExportsTest, ShutdownBeforeInitializeAndRepeatedCyclesWork) {
    EXPECT_EQ(ShutdownNDI(), 0);
    EXPECT_EQ(ShutdownNDI(), 0);
    for (int cycle = 0; cycle < 3; ++cycle) {
        EXPECT_EQ(InitializeNDI(), 0);
        EXPECT_EQ(StartFindingSources(2), 0);
        EXPECT_EQ(ShutdownNDI(), 0);
        EXPECT_EQ(StartFindingSources(2), 3);
    }
    // Shutdown reaches the runtime even when nothing was initialised: 2 calls before the loop plus
    // 1 in each of 3 cycles make 5.
    EXPECT_EQ(calls("NDIlib_destroy"), 5u);
    EXPECT_EQ(calls("NDIlib_initialize"), 3u);
    EXPECT_EQ(rt::libraryState().references, 0);
    EXPECT_EQ(rt::libraryState().instancesAliveAtDestroy(), 0);
}

TEST_F(LifecycleExportsTest, AFailedInitializeLeavesAFinderForTheQueries) {
    korvel::test::LogCapture capture;
    rt::setInitializeFails(true);
    EXPECT_EQ(InitializeNDI(), 1);
    EXPECT_EQ(capture.count("korvel NDI - 1.1.0"), 0u);
    EXPECT_FALSE(HaveSourcesChanged());
    EXPECT_EQ(BeginQuerySources(), 0);
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int count = -1;
    EXPECT_EQ(GetSourceCount(&count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(EndQuerySources(), 0);
    EXPECT_EQ(StartFindingSources(10), 3);
    EXPECT_EQ(StopFindingSources(), 3);

    // No shutdown is needed between the failed attempt and the retry.
    rt::setInitializeFails(false);
    EXPECT_EQ(InitializeNDI(), 0);
    EXPECT_EQ(StartFindingSources(10), 0);
}
