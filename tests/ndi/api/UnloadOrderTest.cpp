/*
 * Loads the library from its path, calls its exports through bound function pointers and closes it
 * again. The unload is judged by what survives it: the runtime's journal and counters, and the log
 * lines gathered by collect. Both tests begin by resetting the runtime, because the journal
 * outlives a load and earlier calls would spoil the exact counts. The test parameter picks the
 * library file, so the same expectations hold for both link orders.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/Log.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/WaitUntil.h"

namespace rt = ndi_runtime_test;
using korvel::test::LoadedLibrary;

namespace {

std::mutex linesLock;
std::vector<std::string> lines;

// Lives in the test binary, so the callback and its lines stay valid after the library is closed.
// Null text becomes an empty line, since a std::string cannot be built from a null pointer.
void collect(int /*level*/, const char* text) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.emplace_back(text ? text : "");
}

// Counts lines, not occurrences: each comparison adds 0 or 1, even if the part stands twice in a
// line.
size_t linesContaining(const std::string& part) {
    std::lock_guard<std::mutex> guard(linesLock);
    size_t found = 0;
    for (const std::string& line : lines)
        found += line.find(part) != std::string::npos;
    return found;
}

size_t calls(const char* function) {
    return rt::journal(function).size();
}

// The library as built, and the same objects linked with the logging library first.
class UnloadOrder : public ::testing::TestWithParam<const char*> {};

}  // namespace

// Loading runs nothing that touches the runtime; unloading releases Logger before the
// NDILibrary, so the finder's stop line (verbose) is dropped, and the library's
// destruction releases the finder without shutting the runtime down.
TEST_P(UnloadOrder, LoadingTouchesNoRuntimeAndUnloadingReleasesLoggerFirst) {
    const char* path = GetParam();
    rt::reset();
    LoadedLibrary library(path);
    ASSERT_TRUE(library.isOpen()) << library.error();
    EXPECT_TRUE(rt::journal().empty());

    void (*setLogFunction)(void (*)(int, const char*)) = nullptr;
    bool (*enableLogging)(const LogSettings*) = nullptr;
    int32_t (*initialize)() = nullptr;
    int32_t (*startFinding)(int) = nullptr;
    ASSERT_TRUE(library.bind(setLogFunction, "SetLogFunction") &&
                library.bind(enableLogging, "EnableLogging") &&
                library.bind(initialize, "InitializeNDI") &&
                library.bind(startFinding, "StartFindingSources"));

    LogSettings settings;
    settings.level = korvel::logging::Verbose;
    settings.output = korvel::logging::UnityConsole;
    ASSERT_TRUE(enableLogging(&settings));
    setLogFunction(&collect);
    ASSERT_EQ(initialize(), 0);
    ASSERT_EQ(startFinding(5), 0);
    // The finder polls on its own thread, so its first call is awaited; a timeout shows in the
    // assertion below. The unload then meets a finder that is really at work.
    korvel::test::waitUntil([] { return calls("NDIlib_find_get_current_sources") > 0; });
    ASSERT_GT(calls("NDIlib_find_get_current_sources"), 0u);
    // With Logger set, the same stop would be logged.
    ASSERT_EQ(linesContaining("Starting finding thread ..."), 1u);
    ASSERT_EQ(linesContaining("Stopping finding thread ..."), 0u);

    ASSERT_TRUE(library.close()) << library.error();
    // A closed handle is not enough: while something keeps the library loaded, its static
    // destructors have not run and the counts below would mean nothing.
    ASSERT_FALSE(LoadedLibrary::isLoaded(path)) << "the library stayed loaded";

    EXPECT_EQ(calls("NDIlib_find_destroy"), 1u);
    EXPECT_EQ(rt::libraryState().liveFinders, 0);
    EXPECT_EQ(calls("NDIlib_destroy"), 0u);
    EXPECT_EQ(linesContaining("Stopping finding thread ..."), 0u);
    // Gives back the initialisation that the unload left in place. It has to follow the check for
    // zero calls, which it would otherwise break.
    NDIlib_destroy();
}

TEST_P(UnloadOrder, ReloadingStartsFromAFreshLibrary) {
    const char* path = GetParam();
    rt::reset();
    for (int load = 0; load < 2; ++load) {
        LoadedLibrary library(path);
        ASSERT_TRUE(library.isOpen()) << library.error();
        int32_t (*initialize)() = nullptr;
        int32_t (*shutdown)() = nullptr;
        int32_t (*startFinding)(int) = nullptr;
        ASSERT_TRUE(library.bind(initialize, "InitializeNDI") &&
                    library.bind(shutdown, "ShutdownNDI") &&
                    library.bind(startFinding, "StartFindingSources"));
        // Not initialised after the load, also the second time.
        EXPECT_EQ(startFinding(5), 3);
        // The refused start above must not stop the normal sequence of initialise, start and shut
        // down.
        EXPECT_EQ(initialize(), 0);
        EXPECT_EQ(startFinding(5), 0);
        EXPECT_EQ(shutdown(), 0);
        ASSERT_TRUE(library.close()) << library.error();
        ASSERT_FALSE(LoadedLibrary::isLoaded(path));
    }
    EXPECT_EQ(rt::libraryState().references, 0);
    // One initialisation per load, counted across both loads.
    EXPECT_EQ(calls("NDIlib_initialize"), 2u);
}

// The name generator goes by index, so its two names must keep the order of the paths in Values.
INSTANTIATE_TEST_SUITE_P(LinkOrders, UnloadOrder,
                         ::testing::Values(KORVEL_NDI_LIBRARY_PATH, KORVEL_NDI_LOGGING_FIRST_PATH),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("AsBuilt")
                                                    : std::string("LoggingFirst");
                         });
