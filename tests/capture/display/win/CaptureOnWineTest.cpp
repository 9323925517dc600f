// korvel_Capture.dll as the engine loads it, on Wine with an X display: capture set-up creates
// a Direct3D 11 device, walks the adapter's outputs and reaches desktop duplication, which
// Wine does not implement (E_NOTIMPL). The plug-in reports it with the line it prints for any
// duplication failure and refuses the capture with status 1.

#include <gtest/gtest.h>

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "logging/Log.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/Watchdog.h"
#include "tests/support/win/WinePlatform.h"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;

std::mutex linesLock;
std::vector<std::string> lines;

void collect(int /*level*/, const char* text) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.emplace_back(text != nullptr ? text : "");
}

bool logged(const std::string& part) {
    std::lock_guard<std::mutex> guard(linesLock);
    for (const std::string& line : lines) {
        if (line.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string allLines() {
    std::lock_guard<std::mutex> guard(linesLock);
    std::string all;
    for (const std::string& line : lines) {
        all += line + "\n";
    }
    return all;
}

TEST(CaptureOnWine, SetUpReachesDuplicationAndReportsWinesNotImplemented) {
    ASSERT_TRUE(runningUnderWine()) << "Windows itself implements duplication";
    ASSERT_TRUE(hasDisplay()) << "needs a display: run through scripts/wine-run.sh --xvfb";
    Watchdog watchdog("loading, setting up and unloading korvel_Capture", 60s);

    LoadedLibrary library("korvel_Capture.dll");
    ASSERT_TRUE(library.isOpen()) << library.error();
    bool (*EnableLogging)(const LogSettings*) = nullptr;
    void (*SetLogFunction)(void (*)(int, const char*)) = nullptr;
    int32_t (*Initialize)() = nullptr;
    int32_t (*EnableCapture)(const char*, HMONITOR, int) = nullptr;
    int32_t (*Shutdown)() = nullptr;
    ASSERT_TRUE(library.bind(EnableLogging, "EnableLogging"));
    ASSERT_TRUE(library.bind(SetLogFunction, "SetLogFunction"));
    ASSERT_TRUE(library.bind(Initialize, "Initialize"));
    ASSERT_TRUE(library.bind(EnableCapture, "EnableCapture"));
    ASSERT_TRUE(library.bind(Shutdown, "Shutdown"));

    LogSettings settings;
    settings.level = korvel::logging::Debug;
    settings.output = korvel::logging::UnityConsole;
    ASSERT_TRUE(EnableLogging(&settings));
    SetLogFunction(collect);

    ASSERT_EQ(0, Initialize());
    EXPECT_EQ(1, EnableCapture("wine capture", nullptr, 30));
    EXPECT_TRUE(logged("D3D device created")) << allLines();
    EXPECT_TRUE(logged("Setting up Desktop Duplication")) << allLines();
    EXPECT_TRUE(logged("Failed to initialize Desktop Duplication (80004001)")) << allLines();
    EXPECT_EQ(0, Shutdown());
    SetLogFunction(nullptr);
    EXPECT_TRUE(library.close()) << library.error();
}

}  // namespace
}  // namespace korvel::test
