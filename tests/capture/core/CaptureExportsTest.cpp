// The C exports of the capture plug-in on the plug-in's own instance, which
// uses this machine's display and sound server: here there is none of either
// unless a test starts one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "capture/CaptureExports.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/capture/audio/CaptureProbes.h"
#include "tests/support/TempDir.h"

using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::test::CombinedLog;
using korvel::test::TempDir;

namespace {

// Calls the plug-in through its C functions and checks two things: the returned int, 0 for success
// and 1 for failure, and the log, where the reason for a failure appears. The functions act on one
// shared instance, so what a test starts would outlive it; the fixture therefore sets the
// environment before each test and shuts the plug-in down after it. Tests that go past the
// uninitialised case call Initialize first, and clear the log before a step whose lines they count
// or order.
class CaptureExports : public ::testing::Test {
protected:
    void SetUp() override {
        // No X server and no sound server: both are private paths in the
        // test's folder that nothing listens on.
        setenv("DISPLAY", ":4711", 1);
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
    }
    void TearDown() override { Shutdown(); }

    TempDir dir;
    CombinedLog log;
};

}  // namespace

TEST_F(CaptureExports, PluginInfoStartsWithNameAndVersion) {
    const std::string info = GetPluginInfo();
    EXPECT_EQ(info.rfind("korvel Capture - " KORVEL_VERSION_TEXT " \n", 0), 0u) << info;
    // korvel_NDI's rights line: one text for both plug-ins.
    EXPECT_NE(GetLibraryInfo().find(info.substr(info.find('\n') + 1)), std::string::npos);
    // The same text for a host that cannot take a std::string.
    int32_t length = -1;
    ASSERT_EQ(GetPluginInfoText(nullptr, 0, &length), 0);
    std::string copied(static_cast<size_t>(length) + 1, 'x');
    ASSERT_EQ(GetPluginInfoText(copied.data(), length + 1, &length), 0);
    EXPECT_EQ(copied.c_str(), info);
}

TEST_F(CaptureExports, EnableCaptureBeforeInitializeOnlyLogsItsFirstLine) {
    EXPECT_EQ(EnableCapture("early", nullptr, 60), 1);
    ASSERT_EQ(CombinedLog::lines().size(), 1u) << CombinedLog::dump();
    EXPECT_TRUE(CombinedLog::contains(Debug, "Enabling capturing early ..."));
    // The refused call must not have started the NDI library on its own.
    EXPECT_EQ(ndi_runtime_test::libraryState().initializeCalls, 0);
}

TEST_F(CaptureExports, WithoutADisplayEnableCaptureFailsWithTheDeviceText) {
    ASSERT_EQ(Initialize(), 0);
    EXPECT_TRUE(CombinedLog::contains(Debug, "korvel Capture initialized"));
    EXPECT_EQ(EnableCapture("no display", nullptr, 60), 1);
    EXPECT_TRUE(CombinedLog::contains(
        Error, "Failed to enable capturing: Failed to create D3DDevice for selected display"))
        << CombinedLog::dump();
    EXPECT_FALSE(SenderExists("no display"));
}

TEST_F(CaptureExports, AudioWithoutSenderOrDeviceFails) {
    ASSERT_EQ(Initialize(), 0);
    EXPECT_EQ(EnableAudio(true), 1);
    EXPECT_EQ(EnableAudio(false), 1);
    // Switching audio off without a sender fails just like switching it on, so two calls leave two
    // lines.
    EXPECT_EQ(CombinedLog::count("Failed to enable audio capture: NDI sender not created"), 2);

    // A host sender but no playback device.
    NDISenderHandle host;
    ASSERT_EQ(CreateSender("host", &host), 0);
    CombinedLog::clear();
    EXPECT_EQ(EnableAudioForSender(&host, true), 1);
    const int report =
        CombinedLog::indexOf("IMMDeviceEnumerator::GetDefaultAudioEndpoint failed with 0x80070490");
    const int select = CombinedLog::indexOf("Failed to select default audio playback device");
    const int setUp = CombinedLog::indexOf("Failed to set up audio capture");
    // The innermost cause is logged first. Once the first index is known to be at least 0, the two
    // strict comparisons prove that the later lines exist and follow in order.
    EXPECT_GE(report, 0) << CombinedLog::dump();
    EXPECT_GT(select, report);
    EXPECT_GT(setUp, select);
    EXPECT_EQ(EnableAudioForSender(nullptr, true), 1);

    // The host's sender is the plug-in's now: disabling destroys it.
    EXPECT_EQ(DisableCapture(), 0);
    EXPECT_TRUE(CombinedLog::contains(Debug, "Disabling sender"));
    EXPECT_FALSE(SenderExists("host"));
}

TEST_F(CaptureExports, SetFpsWithoutSenderIsOnlyLogged) {
    ASSERT_EQ(Initialize(), 0);
    // The result is 0 although no rate changed; the error line tells the host.
    EXPECT_EQ(SetFps(30), 0);
    EXPECT_TRUE(
        CombinedLog::contains(Error, "Failed to set framerate to 30: NDI sender not available"));
}

TEST_F(CaptureExports, SecondShutdownOnlyLogsThatItShutDown) {
    ASSERT_EQ(Initialize(), 0);
    EXPECT_EQ(Shutdown(), 0);
    EXPECT_TRUE(CombinedLog::contains(Debug, "Shutting down capturing ..."));
    EXPECT_EQ(ndi_runtime_test::libraryState().references, 0);
    CombinedLog::clear();
    EXPECT_EQ(Shutdown(), 0);
    // One line means the second call skipped the shutting-down step and its message.
    ASSERT_EQ(CombinedLog::lines().size(), 1u) << CombinedLog::dump();
    EXPECT_TRUE(CombinedLog::contains(Debug, "korvel Capture shut down"));
}
