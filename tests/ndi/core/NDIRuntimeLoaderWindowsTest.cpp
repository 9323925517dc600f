// Where korvel_NDI finds its NDI runtime on Windows: the vendor's Processing.NDI.Lib.x64.dll in
// the folder NDI_RUNTIME_DIR_V6 names, then NDI_RUNTIME_DIR_V5, then the system's search, then
// the bundled runtime beside korvel_NDI's own file. The vendor's runtime is never installed
// here: the bundled runtime, copied under the vendor's file name, stands in for it.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ndi/core/NDIRuntimeLoader.h"
#include "platform/os/Environment.h"
#include "platform/os/SharedLibrary.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace {

using korvel::os::Environment;
using korvel::os::SharedLibrary;

const char* const VendorFile = "Processing.NDI.Lib.x64.dll";

// Each test starts with the three variables unset and points them at temporary folders that hold
// copies of the bundled runtime. The tests call NDIRuntimeLoader directly, so one test can search
// several times with different settings.
class NDIRuntimeLoaderWindows : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"KORVEL_NDI_RUNTIME", "NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5"}) {
            // A fatal failure in SetUp keeps the test body from running, so no test searches with
            // a variable left over from the machine.
            ASSERT_TRUE(Environment::unset(name));
        }
        // This program holds the plug-in's code, so its folder is korvel_NDI's own.
        static const int inProgram = 0;
        // The variable is static because its address must lie inside the loaded program file: an
        // address on the stack belongs to no module, and no folder could be found from it.
        ownFolder = SharedLibrary::folderOf(&inProgram);
        ASSERT_FALSE(ownFolder.empty());
    }

    // A folder of its own holding the bundled runtime under the vendor's file name.
    std::string vendorFolder(const std::string& name) {
        const std::string folder = temp.file(name);
        std::filesystem::create_directories(folder);
        // A real copy, so Windows loads it as a module of its own with its own path, which lets a
        // test tell it from the bundled file. copy_file fails if the target exists, so each call
        // in a test needs a new name.
        std::filesystem::copy_file(ownFolder + "\\korvel_ndi_runtime.dll",
                                   folder + "\\" + VendorFile);
        return folder;
    }

    // The first `bytes` of the bundled runtime under the vendor's file name in a folder of
    // its own; the folder.
    std::string cutShortFolder(const std::string& name, size_t bytes) {
        const std::string folder = temp.file(name);
        std::filesystem::create_directories(folder);
        std::vector<uint8_t> whole =
            korvel::test::readBytes(ownFolder + "\\korvel_ndi_runtime.dll");
        // Clamped, so asking for more than the file holds gives a full copy and not one padded
        // with zeros.
        whole.resize(std::min(bytes, whole.size()));
        std::ofstream(folder + "\\" + VendorFile, std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()),
                   static_cast<std::streamsize>(whole.size()));
        return folder;
    }

    // The warnings that name `file`.
    static std::vector<std::string> warningsAbout(const korvel::test::LogCapture& capture,
                                                  const std::string& file) {
        // All matches are returned, not just the first, so that callers can assert that a file was
        // reported exactly once.
        std::vector<std::string> found;
        for (const auto& line : capture.lines()) {
            if (line.level == korvel::logging::Warning &&
                line.text.find(file) != std::string::npos) {
                found.push_back(line.text);
            }
        }
        return found;
    }

    // Without a trailing separator; each use adds its own before the file name.
    std::string ownFolder;
    korvel::test::TempDir temp;
};

TEST_F(NDIRuntimeLoaderWindows, PlacesAreTheVendorsFoldersTheSearchAndThePluginsOwnFolder) {
    // The path contains spaces, which must come through unchanged. Nothing creates this folder
    // here: the list says where to look, whether or not a file is there.
    ASSERT_TRUE(
        Environment::set("NDI_RUNTIME_DIR_V6", "C:\\Program Files\\NDI\\NDI 6 Runtime\\v6"));
    const std::vector<NDIRuntimeLoader::Place> places = NDIRuntimeLoader::places();
    // One file name for every version: the system's search comes once.
    ASSERT_EQ(places.size(), 5u);
    EXPECT_EQ(places[0].what, "KORVEL_NDI_RUNTIME");
    // An unset variable keeps its position with an empty path, so the indexes do not depend on
    // what is set.
    EXPECT_EQ(places[0].path, "");
    EXPECT_EQ(places[1].what, "NDI_RUNTIME_DIR_V6");
    EXPECT_EQ(places[1].path,
              "C:\\Program Files\\NDI\\NDI 6 Runtime\\v6\\Processing.NDI.Lib.x64.dll");
    EXPECT_EQ(places[2].what, "NDI_RUNTIME_DIR_V5");
    EXPECT_EQ(places[2].path, "");
    EXPECT_EQ(places[3].what, "system library search for Processing.NDI.Lib.x64.dll");
    // Found by its full path, in the program's or the system's folder; here in neither.
    EXPECT_EQ(places[3].path, "");
    EXPECT_EQ(places[4].path, ownFolder + "\\korvel_ndi_runtime.dll");
}

TEST_F(NDIRuntimeLoaderWindows, BindsTheVendorsRuntimeFromTheNewestFolderThatHasIt) {
    struct Case {
        const char* what;
        bool v6;
        bool v6HasFile;
        bool v5;
        const char* boundFrom;  // the variable whose folder it is bound from
    };
    // The third case is the one that falls through: the V6 folder is set and exists, but without
    // the file it must not stop the search. v6HasFile has no effect when v6 is false.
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
            // Only a path so far; the folder is created below if it is to stay empty, and
            // otherwise the name is dropped for that of a filled folder. In the first case the
            // counter gives empty0 and then v6-1.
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
        // Fatal, because the next line calls through this pointer.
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
    // The system's usual search for a bare file name can include the current folder, so a loadable
    // runtime is put there as bait; binding it would show up as a different path below.
    ASSERT_TRUE(::SetCurrentDirectoryW(std::filesystem::path(elsewhere).wstring().c_str()));
    NDIRuntimeLoader::Runtime runtime;
    ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
    EXPECT_EQ(runtime.path, ownFolder + "\\korvel_ndi_runtime.dll");
}

TEST_F(NDIRuntimeLoaderWindows, AnOverrideThatCannotBeLoadedIsPassedOver) {
    // A full path to a file that was never created: it passes the check for full paths and fails
    // only because nothing is there.
    ASSERT_TRUE(Environment::set("KORVEL_NDI_RUNTIME", temp.file("missing.dll")));
    const std::string v6 = vendorFolder("v6");
    ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V6", v6));
    NDIRuntimeLoader::Runtime runtime;
    ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
    EXPECT_EQ(runtime.path, v6 + "\\" + VendorFile);
}

TEST_F(NDIRuntimeLoaderWindows, AFileCutShortIsPassedOverWithAWarningNamingIt) {
    const size_t whole = std::filesystem::file_size(ownFolder + "\\korvel_ndi_runtime.dll");
    struct Case {
        const char* what;
        size_t bytes;
        const char* reason;
    };
    // The empty file has no header to recognise. The two larger pieces keep their headers, which
    // describe more bytes than the file holds, so they are refused for another reason. The byte
    // counts that follow in the message vary with the build and are left out.
    const Case cases[] = {
        {"empty", 0, "is not a library (no PE header)"},
        {"its first kilobyte", 1024, "is cut short: its headers need "},
        {"half of it", whole / 2, "is cut short: its headers need "},
    };
    // Raised twice per case, giving cut0 with v5-1, then cut2 with v5-3, so no folder is filled
    // twice.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string cut = cutShortFolder("cut" + std::to_string(index++), c.bytes);
        const std::string v5 = vendorFolder("v5-" + std::to_string(index++));
        ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V6", cut));
        ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V5", v5));
        // Opened anew for each case, so the count of warnings below covers this search only.
        korvel::test::LogCapture capture;
        NDIRuntimeLoader::Runtime runtime;
        ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
        EXPECT_EQ(runtime.path, v5 + "\\" + VendorFile);
        const std::string file = cut + "\\" + VendorFile;
        const std::vector<std::string> warnings = warningsAbout(capture, file);
        // Fatal, because the check after it reads the first element.
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(file + " cannot be loaded: " + c.reason), std::string::npos)
            << warnings[0];
    }
}

TEST_F(NDIRuntimeLoaderWindows, RelativePlacesAreRefusedAndTheWorkingFolderIsNeverSearched) {
    const std::string working = vendorFolder("working");
    std::filesystem::create_directories(working + "\\sub");
    // With a runtime both in the working folder and in its subfolder, every relative value below
    // leads to a file that could be loaded. A refusal therefore comes from the form of the path,
    // not from a missing file.
    std::filesystem::copy_file(working + "\\" + VendorFile, working + "\\sub\\" + VendorFile);
    ASSERT_TRUE(::SetCurrentDirectoryW(std::filesystem::path(working).wstring().c_str()));
    struct Case {
        const char* variable;
        const char* value;
        const char* refusal;
    };
    // The third value starts with a backslash but names no drive, so Windows would resolve it
    // against the current drive. It counts as not full, just like the plainly relative ones.
    const Case cases[] = {
        {"KORVEL_NDI_RUNTIME", "Processing.NDI.Lib.x64.dll",
         "\"Processing.NDI.Lib.x64.dll\" is not a full path"},
        {"KORVEL_NDI_RUNTIME", "sub\\Processing.NDI.Lib.x64.dll",
         "\"sub\\Processing.NDI.Lib.x64.dll\" is not a full path"},
        {"KORVEL_NDI_RUNTIME", "\\Processing.NDI.Lib.x64.dll",
         "\"\\Processing.NDI.Lib.x64.dll\" is not a full path"},
        {"NDI_RUNTIME_DIR_V6", ".", "\".\" is not a full folder path"},
        {"NDI_RUNTIME_DIR_V5", "sub", "\"sub\" is not a full folder path"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        ASSERT_TRUE(Environment::set(c.variable, c.value));
        korvel::test::LogCapture capture;
        NDIRuntimeLoader::Runtime runtime;
        ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
        // A refused value does not end the search: the loader goes on to the last place, the
        // bundled runtime.
        EXPECT_EQ(runtime.path, ownFolder + "\\korvel_ndi_runtime.dll");
        EXPECT_TRUE(capture.contains(korvel::logging::Warning,
                                     std::string("Looking for the NDI runtime (") + c.variable +
                                         "): " + c.refusal +
                                         "; not used (the working folder is never searched)"));
        // Cleared so that the next case, which may use another variable, has just one relative
        // value at work.
        ASSERT_TRUE(Environment::unset(c.variable));
    }
}

TEST_F(NDIRuntimeLoaderWindows, ARuntimeLackingFunctionsIsReportedOnceWithItsPathAndVersion) {
    // Both of the installer's variables name one folder: one file, tried and reported once.
    const std::string folder = temp.file("partial");
    std::filesystem::create_directories(folder);
    // The partial runtime is kept in a subfolder of the program's folder and copied out under the
    // vendor's name, which is the only name the loader looks for in these folders.
    std::filesystem::copy_file(ownFolder + "\\loader-test\\korvel_partial_ndi_runtime.dll",
                               folder + "\\" + VendorFile);
    ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V6", folder));
    ASSERT_TRUE(Environment::set("NDI_RUNTIME_DIR_V5", folder));
    korvel::test::LogCapture capture;
    NDIRuntimeLoader::Runtime runtime;
    ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
    // Both variables lead to the rejected file, so the search goes on to the bundled runtime and
    // load() still succeeds.
    EXPECT_EQ(runtime.path, ownFolder + "\\korvel_ndi_runtime.dll");
    const std::string file = folder + "\\" + VendorFile;
    const std::vector<std::string> warnings = warningsAbout(capture, file);
    ASSERT_EQ(warnings.size(), 1u);
    // The start of the list of missing functions is matched here and the advice after it below,
    // leaving the names in between free to change.
    EXPECT_NE(warnings[0].find("(NDI_RUNTIME_DIR_V6): " + file +
                               " (partial runtime) lacks NDIlib_is_supported_CPU, "),
              std::string::npos)
        << warnings[0];
    EXPECT_NE(warnings[0].find("which korvel_NDI calls; not used: install the current NDI runtime "
                               "(version 6) in its place with the vendor's installer"),
              std::string::npos)
        << warnings[0];
    ASSERT_EQ(runtime.passedOver.size(), 1u);
    // The same version text that the warning shows in parentheses, kept with the entry so that
    // later messages can say which runtime was rejected.
    EXPECT_EQ(runtime.passedOver[0].version, "partial runtime");
}

}  // namespace
