// Both plug-ins loaded with dlopen as the engine loads them: repeated
// initialise/shut down cycles, and unloading and reloading both libraries.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

struct SenderHandle {
    int32_t id = -1;
};

struct Loaded {
    void* capture = nullptr;
    void* ndi = nullptr;

    int (*InitializeNDI)() = nullptr;
    int (*ShutdownNDI)() = nullptr;
    int (*CreateSender)(const char*, SenderHandle*) = nullptr;
    bool (*SenderExists)(const char*) = nullptr;
    bool (*LoggingEnabledNdi)() = nullptr;
    int (*Initialize)() = nullptr;
    int (*Shutdown)() = nullptr;

    template <typename Fn>
    void bind(void* library, Fn& fn, const char* name) {
        fn = reinterpret_cast<Fn>(dlsym(library, name));
        ASSERT_NE(fn, nullptr) << name;
    }

    void load() {
        // The capture plug-in first: it brings korvel_NDI in through its import table.
        capture = dlopen(KORVEL_CAPTURE_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(capture, nullptr) << dlerror();
        ndi = dlopen(KORVEL_NDI_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(ndi, nullptr) << dlerror();
        bind(ndi, InitializeNDI, "InitializeNDI");
        bind(ndi, ShutdownNDI, "ShutdownNDI");
        bind(ndi, CreateSender, "CreateSender");
        bind(ndi, SenderExists, "SenderExists");
        bind(ndi, LoggingEnabledNdi, "LoggingEnabled");
        bind(capture, Initialize, "Initialize");
        bind(capture, Shutdown, "Shutdown");
    }

    void unload() {
        ASSERT_EQ(dlclose(capture), 0);
        ASSERT_EQ(dlclose(ndi), 0);
        capture = ndi = nullptr;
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
