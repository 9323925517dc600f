// A host that exits without ShutdownNDI, with the plug-in's threads, runtime instances, audio
// engine and a frame handed out still there: the process must end at once with status 0.
// With "block-at-exit" every call into the runtime from the start of the exit on never
// returns, as calls into the vendor's runtime torn down at exit do not: the plug-in's exit
// then makes no runtime call and waits for no thread (its threads are stuck in such calls).
// An unload of the plug-in before the exit still tears down in order.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/ChildRun.h"
#include "tests/support/TempDir.h"

namespace {

struct ExitCase {
    const char* name;
    std::vector<std::string> steps;  // see HostExitHelper.cpp
};

const ExitCase Cases[] = {
    {"Initialized", {"init", "block-at-exit"}},
    {"EverythingRunning", {"init", "discovery", "audio", "frame-out"}},
    {"EverythingRunningWithTheRuntimeGoneAtExit",
     {"init", "discovery", "audio", "frame-out", "block-at-exit"}},
    {"UnloadedWhileRunningWithTheRuntimeGoneAtExit",
     {"init", "discovery", "audio", "unload", "block-at-exit"}},
    {"ShutDownAndUnloadedWithTheRuntimeGoneAtExit",
     {"init", "discovery", "audio", "frame-out", "shutdown", "unload", "block-at-exit"}},
};

void PrintTo(const ExitCase& exitCase, std::ostream* out) {
    *out << exitCase.name;
}

class HostExit : public ::testing::TestWithParam<ExitCase> {};

}  // namespace

TEST_P(HostExit, EndsAtOnceWithStatusZero) {
    const ExitCase& exitCase = GetParam();
    korvel::test::TempDir dir;
    std::vector<std::string> argv = {KORVEL_HOST_EXIT_HELPER_PATH, KORVEL_NDI_PATH};
    argv.insert(argv.end(), exitCase.steps.begin(), exitCase.steps.end());
    const korvel::test::ChildResult result =
        korvel::test::runChild(argv, dir.file("output"), std::chrono::seconds(60));
    EXPECT_TRUE(result.exitedWith(0)) << result.describe();
    EXPECT_NE(result.output.find("exit helper: steps done"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostExit, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) {
                             return std::string(info.param.name);
                         });
