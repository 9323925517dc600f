// The installed plug-in folder: cmake --install puts both plug-ins and the bundled runtime side
// by side, nothing in them names the build folder, and korvel_host run from the installation
// binds the runtime beside the installed korvel_NDI. (scripts/test.sh also runs the
// installation with the build folder moved away.)

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/TempDir.h"

namespace {

// The tests inspect the libraries' dynamic sections with readelf, first as built and then as
// installed into a temporary folder, and finally run the installed host. Every outside program
// goes through run, which returns its exit code and text as a Result. The install must succeed
// first, because all later steps of that test use its folder.
struct Result {
    int exitCode = -1;
    std::string output;
};

// The shell gets the command as written, so callers quote their own paths. The appended
// redirection applies to the last program of an && chain, here the host.
Result run(const std::string& command) {
    Result result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) {
        return result;
    }
    std::array<char, 4096> chunk{};
    size_t n = 0;
    while ((n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        result.output.append(chunk.data(), n);
    }
    const int status = pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// The dynamic section as readelf shows it.
std::string dynamicSection(const std::string& file) {
    const Result r = run("readelf -d '" + file + "'");
    // Callers mostly check that some text is absent, which empty output from a failed readelf
    // would satisfy.
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.output;
}

void expectNoRuntimeNeeded(const std::string& file) {
    const std::string dynamic = dynamicSection(file);
    // The search text has no closing bracket, so any version suffix matches too. It names only
    // needed libraries, so the runtime's own soname entry does not trip it when that file is
    // checked.
    EXPECT_EQ(dynamic.find("Shared library: [libkorvel_ndi_runtime"), std::string::npos)
        << file << "\n"
        << dynamic;
    EXPECT_EQ(dynamic.find("Shared library: [libndi"), std::string::npos) << file << "\n"
                                                                          << dynamic;
}

}  // namespace

TEST(Install, NeitherPluginLinksAnNdiRuntime) {
    expectNoRuntimeNeeded(KORVEL_NDI_PATH);
    expectNoRuntimeNeeded(KORVEL_CAPTURE_PATH);
}

TEST(Install, TheInstalledFolderWorksOnItsOwn) {
    korvel::test::TempDir dir;
    const std::string prefix = dir.file("installed");
    const Result install = run(
        "'" KORVEL_CMAKE_COMMAND "' --install '" KORVEL_BINARY_DIR "' --prefix '" + prefix + "'");
    ASSERT_EQ(install.exitCode, 0) << install.output;

    const std::string folder = prefix + "/lib";
    for (const char* file :
         {"libkorvel_NDI.so", "libkorvel_Capture.so", "libkorvel_ndi_runtime.so"}) {
        const std::string path = folder + "/" + file;
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        expectNoRuntimeNeeded(path);
        const std::string dynamic = dynamicSection(path);
        EXPECT_EQ(dynamic.find(KORVEL_BINARY_DIR), std::string::npos) << path << "\n" << dynamic;
    }
    // The runtime ships without the test controls that the tests' build of it exports.
    const Result runtimeExports =
        run("nm -D --defined-only '" + folder + "/libkorvel_ndi_runtime.so'");
    ASSERT_EQ(runtimeExports.exitCode, 0) << runtimeExports.output;
    EXPECT_NE(runtimeExports.output.find(" NDIlib_initialize\n"), std::string::npos);
    EXPECT_EQ(runtimeExports.output.find("ndi_runtime_test"), std::string::npos)
        << runtimeExports.output;
    for (const char* plugin : {"libkorvel_NDI.so", "libkorvel_Capture.so"}) {
        EXPECT_NE(dynamicSection(folder + "/" + plugin).find("Library runpath: [$ORIGIN]\n"),
                  std::string::npos)
            << plugin;
    }

    // Nothing points the installation at a runtime: it finds the one beside korvel_NDI.
    const std::string host = "cd '" + dir.path() +
                             "' && env -u KORVEL_NDI_RUNTIME -u LD_LIBRARY_PATH timeout -k 5 60 '" +
                             prefix + "/bin/korvel_host'";
    const Result loopback =
        run(host + " loopback --seconds 1 --fps 30 --size 160x90 --out '" + dir.file("out") + "'");
    ASSERT_EQ(loopback.exitCode, 0) << loopback.output;
    EXPECT_NE(loopback.output.find(" 0 wrong"), std::string::npos) << loopback.output;
    EXPECT_NE(loopback.output.find("Using the bundled NDI runtime " + prefix +
                                   "/bin/../lib/libkorvel_ndi_runtime.so "),
              std::string::npos)
        << loopback.output;

    const Result sources = run(host + " sources --seconds 1");
    ASSERT_EQ(sources.exitCode, 0) << sources.output;
    EXPECT_NE(
        sources.output.find("NDI runtime: korvel in-process NDI runtime " KORVEL_VERSION_TEXT "\n"),
        std::string::npos)
        << sources.output;
}
