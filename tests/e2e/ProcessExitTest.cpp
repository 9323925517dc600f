// An application that quits without shutting the plug-ins down: a child process loads
// only korvel_Capture with dlopen, runs a few steps and calls exit(0). Both libraries then
// tear down in the process's exit (or at dlclose, where a case closes them first), and the
// child must end with status 0: no crash, no hang, no sanitizer report.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ChildRun.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

namespace {

struct ExitCase {
    const char* name;
    std::vector<std::string> steps;  // see ExitHelper.cpp; "log-file" gets the case's folder
    bool servers;                    // a private display and sound server
};

const ExitCase Cases[] = {
    {"Initialized", {"init"}, false},
    {"InitializedLoggingToTheHost", {"log-unity", "init"}, false},
    {"InitializedLoggingToFiles", {"log-file", "init"}, false},
    {"InitializedThenBothUnloaded", {"log-unity", "init", "close-capture", "close-ndi"}, false},
    {"HostsDiscoverySenderAndReceiverLeftRunning", {"log-unity", "host-objects", "init"}, false},
    {"ExportsCalledAfterTeardown", {"late-exports", "log-unity", "host-objects", "init"}, false},
    {"CaptureAndAudioRunning", {"init", "capture", "audio", "sleep=300"}, true},
    {"CaptureAndAudioRunningLoggingToTheHost",
     {"log-unity", "init", "capture", "audio", "sleep=300"},
     true},
    {"CaptureAndAudioRunningThenCaptureUnloaded",
     {"log-unity", "init", "capture", "audio", "sleep=300", "close-capture"},
     true},
    {"CaptureAndAudioRunningExportsAfterTeardown",
     {"late-exports", "log-unity", "host-objects", "init", "capture", "audio", "sleep=300"},
     true},
};

void PrintTo(const ExitCase& exitCase, std::ostream* out) {
    *out << exitCase.name;
}

class ProcessExit : public ::testing::TestWithParam<ExitCase> {};

}  // namespace

TEST_P(ProcessExit, EndsWithStatusZero) {
    const ExitCase& exitCase = GetParam();
    korvel::test::TempDir dir;
    std::unique_ptr<korvel::test::XvfbServer> display;
    std::unique_ptr<korvel::test::PulseServer> sound;
    if (exitCase.servers) {
        display = std::make_unique<korvel::test::XvfbServer>(640, 480);
        setenv("DISPLAY", display->display().c_str(), 1);
        sound = std::make_unique<korvel::test::PulseServer>(dir.path());
        ASSERT_TRUE(sound->running()) << sound->log();
        sound->applyToProcess();
    } else {
        // Nothing to capture from: the plug-ins must not reach a server of the machine.
        unsetenv("DISPLAY");
        setenv("PULSE_SERVER", ("unix:" + dir.file("no-server")).c_str(), 1);
    }

    std::vector<std::string> argv = {KORVEL_EXIT_HELPER_PATH, KORVEL_CAPTURE_PATH, KORVEL_NDI_PATH};
    for (const std::string& step : exitCase.steps) {
        argv.push_back(step == "log-file" ? "log-file=" + dir.path() : step);
    }
    const korvel::test::ChildResult result =
        korvel::test::runChild(argv, dir.file("output"), std::chrono::seconds(60));
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    if (std::string(exitCase.steps.front()) == "late-exports") {
        EXPECT_NE(result.output.find("every export answered after teardown"), std::string::npos)
            << result.output;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessExit, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.name);
                         });
