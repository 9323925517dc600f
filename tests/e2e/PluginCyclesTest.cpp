// Both plug-ins loaded with dlopen as the engine loads them: repeated
// initialise/shut down cycles, and unloading and reloading both libraries.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "tests/support/LoadedLibrary.h"

namespace {

struct SenderHandle {
    int32_t id = -1;
};

struct Loaded {
    korvel::test::LoadedLibrary capture;
    korvel::test::LoadedLibrary ndi;

    int (*InitializeNDI)() = nullptr;
    int (*ShutdownNDI)() = nullptr;
    int (*CreateSender)(const char*, SenderHandle*) = nullptr;
    bool (*SenderExists)(const char*) = nullptr;
    bool (*LoggingEnabledNdi)() = nullptr;
    int (*Initialize)() = nullptr;
    int (*Shutdown)() = nullptr;

    void load() {
        // The capture plug-in first: it brings korvel_NDI in through its import table.
        capture = korvel::test::LoadedLibrary(KORVEL_CAPTURE_PATH);
        ASSERT_TRUE(capture.isOpen()) << capture.error();
        ndi = korvel::test::LoadedLibrary(KORVEL_NDI_PATH);
        ASSERT_TRUE(ndi.isOpen()) << ndi.error();
        ndi.bind(InitializeNDI, "InitializeNDI");
        ndi.bind(ShutdownNDI, "ShutdownNDI");
        ndi.bind(CreateSender, "CreateSender");
        ndi.bind(SenderExists, "SenderExists");
        ndi.bind(LoggingEnabledNdi, "LoggingEnabled");
        capture.bind(Initialize, "Initialize");
        capture.bind(Shutdown, "Shutdown");
    }

    void unload() {
        ASSERT_TRUE(capture.close()) << capture.error();
        ASSERT_TRUE(ndi.close()) << ndi.error();
    }
};

}  // namespace

TEST(PluginCycles, InitializeAndShutdownBothPluginsRepeatedly) {
    Loaded lib;
    lib.load();
    for (int cycle = 0; cycle < 5; ++cycle) {
        ASSERT_EQ(lib.Initialize(), 0) << cycle;
        ASSERT_EQ(lib.InitializeNDI(), 0) << cycle;
        SenderHandle handle;
        std::string name = "cycle " + std::to_string(cycle);
        ASSERT_EQ(lib.CreateSender(name.c_str(), &handle), 0) << cycle;
        EXPECT_TRUE(lib.SenderExists(name.c_str()));
        // The capture plug-in's shutdown ends all NDI work of the process.
        ASSERT_EQ(lib.Shutdown(), 0) << cycle;
        EXPECT_FALSE(lib.SenderExists(name.c_str())) << cycle;
        EXPECT_EQ(lib.ShutdownNDI(), 0) << cycle;
    }
    lib.unload();
}

TEST(PluginCycles, UnloadAndReloadStartsFromAFreshState) {
    for (int round = 0; round < 3; ++round) {
        Loaded lib;
        lib.load();
        EXPECT_FALSE(lib.LoggingEnabledNdi());
        ASSERT_EQ(lib.InitializeNDI(), 0);
        SenderHandle handle;
        ASSERT_EQ(lib.CreateSender("reloaded", &handle), 0);
        // Ids come from a process-wide counter of the loaded library: a real
        // unload resets it.
        EXPECT_EQ(handle.id, 0) << "round " << round;
        EXPECT_EQ(lib.ShutdownNDI(), 0);
        lib.unload();
    }
}
