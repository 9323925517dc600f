// Where korvel_NDI finds its NDI runtime on Windows: the vendor's Processing.NDI.Lib.x64.dll in
// the folder NDI_RUNTIME_DIR_V6 names, then NDI_RUNTIME_DIR_V5, then the system's search, then
// the bundled runtime beside korvel_NDI's own file. The vendor's runtime is never installed
// here: the bundled runtime, copied under the vendor's file name, stands in for it.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ndi/core/NDIRuntimeLoader.h"
#include "platform/os/Environment.h"
#include "platform/os/SharedLibrary.h"
#include "tests/support/TempDir.h"

namespace {

using korvel::os::Environment;
using korvel::os::SharedLibrary;

const char* const VendorFile = "Processing.NDI.Lib.x64.dll";

class NDIRuntimeLoaderWindows : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"KORVEL_NDI_RUNTIME", "NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"}) {
            ASSERT_TRUE(Environment::unset(name));
        }
        // This program holds the plug-in's code, so its folder is korvel_NDI's own.
        static const int inProgram = 0;
        ownFolder = SharedLibrary::folderOf(&inProgram);
        ASSERT_FALSE(ownFolder.empty());
    }

    // A folder of its own holding the bundled runtime under the vendor's file name.
    std::string vendorFolder(const std::string& name) {
        const std::string folder = temp.file(name);
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(ownFolder + "\\korvel_ndi_runtime.dll",
                                   folder + "\\" + VendorFile);
        return folder;
    }

    std::string ownFolder;
    korvel::test::TempDir temp;
};

TEST_F(NDIRuntimeLoaderWindows, PlacesAreTheVendorsFoldersTheSearchAndThePluginsOwnFolder) {
    ASSERT_TRUE(
        Environment::set("NDI_RUNTIME_DIR_V6", "C:\\Program Files\\NDI\\NDI 6 Runtime\\v6"));
    const std::vector<NDIRuntimeLoader::Place> places = NDIRuntimeLoader::places();
    ASSERT_EQ(places.size(), 6u);
    EXPECT_EQ(places[0].what, "KORVEL_NDI_RUNTIME");
    EXPECT_EQ(places[0].path, "");
    EXPECT_EQ(places[1].what, "NDI_RUNTIME_DIR_V6");
    EXPECT_EQ(places[1].path,
              "C:\\Program Files\\NDI\\NDI 6 Runtime\\v6\\Processing.NDI.Lib.x64.dll");
    EXPECT_EQ(places[2].what, "NDI_RUNTIME_DIR_V5");
    EXPECT_EQ(places[2].path, "");
    EXPECT_EQ(places[3].path, VendorFile);
    EXPECT_EQ(places[4].path, VendorFile);
    EXPECT_EQ(places[5].path, ownFolder + "\\korvel_ndi_runtime.dll");
}

TEST_F(NDIRuntimeLoaderWindows, BindsTheVendorsRuntimeFromTheNewestFolderThatHasIt) {
    struct Case {
        const char* what;
        bool v6;
        bool v6HasFile;
        bool v5;
        const char* boundFrom;  // the variable whose folder it is bound from
    };
    const Case cases[] = {
        {"V6 only", true, true, false, "NDI_RUNTIME_DIR_V6"},
        {"V6 before V5", true, true, true, "NDI_RUNTIME_DIR_V6"},
        {"V6 folder without the file", true, false, true, "NDI_RUNTIME_DIR_V5"},
        {"V5 only", false, false, true, "NDI_RUNTIME_DIR_V5"},
    };
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string v6Folder;
        std::string v5Folder;
        ASSERT_TRUE(Environment::unset("NDI_RUNTIME_DIR_V6"));
        ASSERT_TRUE(Environment::unset("NDI_RUNTIME_DIR_V5"));
        if (c.v6) {
            v6Folder = temp.file("empty" + std::to_string(folder++));
            if (c.v6HasFile) {
                v6Folder = vendorFolder("v6-" + std::to_string(folder++));
            } else {
                std::filesystem::create_directories(v6Folder);
            }
            ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V6", v6Folder));
        }
        if (c.v5) {
            v5Folder = vendorFolder("v5-" + std::to_string(folder++));
            ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V5", v5Folder));
        }
        NDIRuntimeLoader::Runtime runtime;
        ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
        const std::string expected =
            (std::string(c.boundFrom) == "NDI_RUNTIME_DIR_V6" ? v6Folder : v5Folder) + "\\" +
            VendorFile;
        EXPECT_EQ(runtime.path, expected);
        ASSERT_NE(runtime.functions.NDIlib_version, nullptr);
        EXPECT_NE(runtime.functions.NDIlib_version(), nullptr);
        // The copy, not the bundled file beside the program.
        EXPECT_TRUE(std::filesystem::equivalent(
            SharedLibrary::folderOf(
                reinterpret_cast<const void*>(runtime.functions.NDIlib_version)),
            expected.substr(0, expected.find_last_of('\\'))));
    }
}

TEST_F(NDIRuntimeLoaderWindows, WithNothingInstalledTheBundledRuntimeBesideThePluginIsBound) {
    // The working folder is never looked at.
    const std::string elsewhere = vendorFolder("working");
    ASSERT_TRUE(::SetCurrentDirectoryW(std::filesystem::path(elsewhere).wstring().c_str()));
    NDIRuntimeLoader::Runtime runtime;
    ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
    EXPECT_EQ(runtime.path, ownFolder + "\\korvel_ndi_runtime.dll");
}

TEST_F(NDIRuntimeLoaderWindows, AnOverrideThatCannotBeLoadedIsPassedOver) {
    ASSERT_TRUE(Environment::set("KORVEL_NDI_RUNTIME", temp.file("missing.dll")));
    const std::string v6 = vendorFolder("v6");
    ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V6", v6));
    NDIRuntimeLoader::Runtime runtime;
    ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
    EXPECT_EQ(runtime.path, v6 + "\\" + VendorFile);
}

}  // namespace
