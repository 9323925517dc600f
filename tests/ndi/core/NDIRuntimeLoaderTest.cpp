// Where korvel_NDI finds its NDI runtime, and what it does with each place it tries. The
// vendor's runtime is never installed here: the bundled runtime stands in under the vendor's
// file names, through symbolic links, so the linked test controls see the instance the
// plug-in binds. Each test runs in its own process, so each binds afresh.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/core/NDIRuntime.h"
#include "ndi/core/NDIRuntimeLoader.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/os/MessageDialog.h"
#include "platform/os/scripted/ScriptedMessageDialog.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Debug;
using korvel::logging::Fatal;
using korvel::logging::Info;
using korvel::logging::Warning;

namespace {

const std::string Bundled = KORVEL_BUNDLED_NDI_RUNTIME_PATH;
const std::string Partial = KORVEL_PARTIAL_NDI_RUNTIME_PATH;

class NDIRuntimeLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::reset();
        for (const char* name :
             {"KORVEL_NDI_RUNTIME", "NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        ShutdownNDI();
        rt::reset();
    }

    // `link` in a folder of its own, pointing at `target`; the folder.
    std::string place(const std::string& folder, const std::string& link,
                      const std::string& target) {
        const std::string path = temp.file(folder);
        std::filesystem::create_directories(path);
        std::filesystem::create_symlink(target, path + "/" + link);
        return path;
    }

    static bool endsWith(const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    korvel::test::TempDir temp;
};

}  // namespace

TEST_F(NDIRuntimeLoaderTest, PlacesComeInTheirOrderAndUnsetOnesAreEmpty) {
    std::vector<NDIRuntimeLoader::Place> places = NDIRuntimeLoader::places();
    ASSERT_EQ(places.size(), 6u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(places[i].path.empty()) << places[i].what;
    }

    setenv("KORVEL_NDI_RUNTIME", "/opt/a/runtime.so", 1);
    setenv("NDI_RUNTIME_DIR_V6", "/opt/v6", 1);
    setenv("NDI_RUNTIME_DIR_V5", "/opt/v5", 1);
    places = NDIRuntimeLoader::places();
    const char* const expected[][2] = {
        {"KORVEL_NDI_RUNTIME", "/opt/a/runtime.so"},
        {"NDI_RUNTIME_DIR_V6", "/opt/v6/libndi.so.6"},
        {"NDI_RUNTIME_DIR_V5", "/opt/v5/libndi.so.5"},
        {"system library search", "libndi.so.6"},
        {"system library search", "libndi.so.5"},
    };
    ASSERT_EQ(places.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(places[i].what, expected[i][0]);
        EXPECT_EQ(places[i].path, expected[i][1]);
    }
    // Beside this program, which holds the plug-in's code here; never the working folder.
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(places[5].what, "bundled, beside korvel_NDI");
    EXPECT_EQ(places[5].path, self + "/libkorvel_ndi_runtime.so");
}

TEST_F(NDIRuntimeLoaderTest, TheBundledRuntimeUnderTheVendorsNameIsFoundInTheV6Folder) {
    const std::string v6 = place("v6", "libndi.so.6", Bundled);
    setenv("NDI_RUNTIME_DIR_V6", v6.c_str(), 1);
    korvel::test::LogCapture capture;

    ASSERT_EQ(InitializeNDI(), 0);
    EXPECT_EQ(NDIRuntime::path(), v6 + "/libndi.so.6");
    EXPECT_TRUE(
        capture.contains(Debug, "Looking for the NDI runtime (KORVEL_NDI_RUNTIME): not set"));
    EXPECT_TRUE(capture.contains(
        Debug, "Looking for the NDI runtime (NDI_RUNTIME_DIR_V6): " + v6 + "/libndi.so.6 bound"));
    // Told apart by its version text, whatever its file is called.
    EXPECT_TRUE(capture.contains(
        Info, "Using the bundled NDI runtime " + v6 +
                  "/libndi.so.6 (korvel in-process NDI runtime " KORVEL_VERSION_TEXT "): "
                  "it reaches only NDI sources and receivers of this "
                  "process; to reach the network, copy the NDI SDK's "
                  "libndi.so.6 to /usr/local/lib"));
    EXPECT_TRUE(endsWith(GetLibraryInfo(),
                         "Using NDI version:\nkorvel in-process NDI runtime " KORVEL_VERSION_TEXT));
    // The very instance the test controls see.
    EXPECT_EQ(rt::libraryState().references, 1);
    EXPECT_EQ(rt::libraryState().initializeCalls, 1);
}

TEST_F(NDIRuntimeLoaderTest, ALibraryLackingFunctionsIsPassedOverWithTheNamesItLacks) {
    const std::string v6 = place("v6", "libndi.so.6", Partial);
    const std::string v5 = place("v5", "libndi.so.5", Bundled);
    setenv("NDI_RUNTIME_DIR_V6", v6.c_str(), 1);
    setenv("NDI_RUNTIME_DIR_V5", v5.c_str(), 1);
    korvel::test::LogCapture capture;

    ASSERT_EQ(InitializeNDI(), 0);
    EXPECT_EQ(NDIRuntime::path(), v5 + "/libndi.so.5");
    std::string rejection;
    for (const auto& line : capture.lines()) {
        if (line.level == Warning &&
            line.text.find(v6 + "/libndi.so.6 lacks ") != std::string::npos) {
            rejection = line.text;
        }
    }
    ASSERT_FALSE(rejection.empty());
    EXPECT_NE(rejection.find("lacks NDIlib_is_supported_CPU, NDIlib_find_create_v2, "),
              std::string::npos)
        << rejection;
    EXPECT_NE(rejection.find(", NDIlib_util_audio_to_interleaved_16s_v2; not used"),
              std::string::npos)
        << rejection;
    for (const char* present : {"NDIlib_initialize,", "NDIlib_destroy,", "NDIlib_version,"}) {
        EXPECT_EQ(rejection.find(present), std::string::npos) << present;
    }
    EXPECT_EQ(rt::libraryState().references, 1);
}

TEST_F(NDIRuntimeLoaderTest, AMissingOverrideFileFallsThroughToTheNextPlace) {
    const std::string missing = temp.file("no-such-runtime.so");
    setenv("KORVEL_NDI_RUNTIME", missing.c_str(), 1);
    const std::string v6 = place("v6", "libndi.so.6", Bundled);
    setenv("NDI_RUNTIME_DIR_V6", v6.c_str(), 1);
    korvel::test::LogCapture capture;

    ASSERT_EQ(InitializeNDI(), 0);
    EXPECT_TRUE(capture.contains(Debug, "Looking for the NDI runtime (KORVEL_NDI_RUNTIME): " +
                                            missing + " cannot be loaded: "));
    EXPECT_EQ(NDIRuntime::path(), v6 + "/libndi.so.6");
}

TEST_F(NDIRuntimeLoaderTest, WithNoRuntimeAnywhereInitializeFailsAndEveryCallAnswersNothing) {
    for (const char* name : {"libndi.so.6", "libndi.so.5"}) {
        if (void* installed = dlopen(name, RTLD_LAZY)) {
            dlclose(installed);
            GTEST_SKIP() << "the vendor's runtime is installed on this machine";
        }
    }
    ASSERT_FALSE(std::filesystem::exists(NDIRuntimeLoader::places().back().path));
    auto dialog = std::make_shared<korvel::os::ScriptedMessageDialog>();
    korvel::os::ProcessWide<korvel::os::MessageDialog>::Replacement boxesShown(dialog);
    korvel::test::LogCapture capture;

    EXPECT_EQ(InitializeNDI(), 1);
    EXPECT_TRUE(capture.contains(Fatal,
                                 "Cannot run NDI: No NDI runtime found: copy the NDI SDK's "
                                 "libndi.so.6 to /usr/local/lib and run ldconfig"));
    ASSERT_EQ(dialog->boxes().size(), 1u);
    EXPECT_EQ(dialog->boxes()[0].caption, "NDIreceiver");
    EXPECT_EQ(dialog->boxes()[0].text, "Cannot run NDI\nNo NDI runtime found");
    EXPECT_TRUE(endsWith(GetLibraryInfo(), "Using NDI version:\nno NDI runtime found"));
    NDISenderHandle handle;
    EXPECT_EQ(CreateSender("without a runtime", &handle), 1);
    EXPECT_EQ(ShutdownNDI(), 0);
    // Only a second attempt would touch a runtime; none is made.
    EXPECT_EQ(InitializeNDI(), 1);
    EXPECT_EQ(rt::libraryState().initializeCalls, 0);
}
