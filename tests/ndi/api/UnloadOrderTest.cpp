#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "logging/Log.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"

namespace rt = ndi_runtime_test;

namespace {

std::mutex linesLock;
std::vector<std::string> lines;

void collect(int /*level*/, const char* text) {
    std::lock_guard<std::mutex> guard(linesLock);
    lines.emplace_back(text ? text : "");
}

size_t linesContaining(const std::string& part) {
    std::lock_guard<std::mutex> guard(linesLock);
    size_t found = 0;
    for (const std::string& line : lines)
        found += line.find(part) != std::string::npos;
    return found;
}

template <typename Function>
Function symbol(void* library, const char* name) {
    void* address = dlsym(library, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<Function>(address);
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
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_TRUE(rt::journal().empty());

    auto setLogFunction = symbol<void (*)(void (*)(int, const char*))>(library, "SetLogFunction");
    auto enableLogging = symbol<bool (*)(const LogSettings*)>(library, "EnableLogging");
    auto initialize = symbol<int32_t (*)()>(library, "InitializeNDI");
    auto startFinding = symbol<int32_t (*)(int)>(library, "StartFindingSources");
    ASSERT_TRUE(setLogFunction && enableLogging && initialize && startFinding);

    LogSettings settings;
    settings.level = korvel::logging::Verbose;
    settings.output = korvel::logging::UnityConsole;
    ASSERT_TRUE(enableLogging(&settings));
    setLogFunction(&collect);
    ASSERT_EQ(initialize(), 0);
    ASSERT_EQ(startFinding(5), 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls("NDIlib_find_get_current_sources") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(calls("NDIlib_find_get_current_sources"), 0u);
    // With Logger set, the same stop would be logged.
    ASSERT_EQ(linesContaining("Starting finding thread ..."), 1u);
    ASSERT_EQ(linesContaining("Stopping finding thread ..."), 0u);

    ASSERT_EQ(dlclose(library), 0);
    ASSERT_EQ(dlopen(path, RTLD_NOW | RTLD_NOLOAD), nullptr) << "the library stayed loaded";

    EXPECT_EQ(calls("NDIlib_find_destroy"), 1u);
    EXPECT_EQ(rt::libraryState().liveFinders, 0);
    EXPECT_EQ(calls("NDIlib_destroy"), 0u);
    EXPECT_EQ(linesContaining("Stopping finding thread ..."), 0u);
    NDIlib_destroy();
}

TEST_P(UnloadOrder, ReloadingStartsFromAFreshLibrary) {
    const char* path = GetParam();
    rt::reset();
    for (int load = 0; load < 2; ++load) {
        void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library, nullptr) << dlerror();
        auto initialize = symbol<int32_t (*)()>(library, "InitializeNDI");
        auto shutdown = symbol<int32_t (*)()>(library, "ShutdownNDI");
        auto startFinding = symbol<int32_t (*)(int)>(library, "StartFindingSources");
        ASSERT_TRUE(initialize && shutdown && startFinding);
        // Not initialised after the load, also the second time.
        EXPECT_EQ(startFinding(5), 3);
        EXPECT_EQ(initialize(), 0);
        EXPECT_EQ(startFinding(5), 0);
        EXPECT_EQ(shutdown(), 0);
        ASSERT_EQ(dlclose(library), 0);
        ASSERT_EQ(dlopen(path, RTLD_NOW | RTLD_NOLOAD), nullptr);
    }
    EXPECT_EQ(rt::libraryState().references, 0);
    EXPECT_EQ(calls("NDIlib_initialize"), 2u);
}

INSTANTIATE_TEST_SUITE_P(LinkOrders, UnloadOrder,
                         ::testing::Values(KORVEL_NDI_LIBRARY_PATH, KORVEL_NDI_LOGGING_FIRST_PATH),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return info.index == 0 ? std::string("AsBuilt")
                                                    : std::string("LoggingFirst");
                         });
