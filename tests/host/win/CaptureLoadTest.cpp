// korvel_Capture.dll loaded as an engine loads a native plug-in: by its full path, from a
// folder of plug-ins that is neither the program's nor the working folder, before
// korvel_NDI.dll (or after the host loaded that itself). A host program in a folder of its
// own does it (tests/host/win/CaptureHostChild.cpp).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/WideText.h"
#include "tests/support/ChildRun.h"
#include "tests/support/TempDir.h"

namespace {

std::filesystem::path buildFolder() {
    wchar_t self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::filesystem::path(std::wstring(self, length)).parent_path();
}

TEST(CaptureHostProgram, LoadsKorvelCaptureByItsFullPathFromAFolderOfPlugins) {
    korvel::test::TempDir dir;
    const std::filesystem::path plugins = std::filesystem::path(dir.path()) / "Plugins";
    const std::filesystem::path host = std::filesystem::path(dir.path()) / "Host";
    std::filesystem::create_directories(plugins);
    std::filesystem::create_directories(host);
    const std::filesystem::path build = buildFolder();
    for (const char* file : {"korvel_Capture.dll", "korvel_NDI.dll", "korvel_ndi_runtime.dll"}) {
        std::filesystem::copy_file(build / file, plugins / file);
    }
    std::filesystem::copy_file(build / "korvel_capture_host.exe", host / "korvel_capture_host.exe");

    for (const char* mode : {"", "--ndi-first"}) {
        SCOPED_TRACE(*mode ? mode : "korvel_Capture first");
        std::vector<std::string> argv = {(host / "korvel_capture_host.exe").string(),
                                         plugins.string()};
        if (*mode) {
            argv.push_back(mode);
        }
        const korvel::test::ChildResult result =
            korvel::test::runChild(argv, dir.file("host.txt"), std::chrono::seconds(60));
        EXPECT_TRUE(result.exitedWith(42)) << result.describe();
    }
}

}  // namespace
