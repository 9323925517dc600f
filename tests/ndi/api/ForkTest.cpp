// A host that calls fork() while korvel_NDI's threads run (a finder, a receiver playing
// audio, a sender), and a child that does some work and calls exit without exec. The child
// has none of the parent's threads: its exit makes no join, no wait and no runtime call for
// the parent's objects, and it ends at once with status 0. A child that calls the exports
// gets a plug-in of its own. The parent goes on as before.
//
// The plug-in is the built library, loaded as the host loads it; it binds the bundled
// runtime this program links (the tests name it in KORVEL_NDI_RUNTIME).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRecords.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/NdiExports.h"
#include "tests/support/WaitUntil.h"

using namespace std::chrono_literals;
using korvel::test::LoadedLibrary;

namespace {

// Set in each child this program makes.
bool inForkedChild = false;

}  // namespace

// A forked child has none of the parent's threads, so what only their stacks referred to
// (their own start records) cannot be found there: by design it is left to the process end,
// not leaked. The parent's own leak check runs as usual.
extern "C" __attribute__((visibility("default"))) int __lsan_is_turned_off() {
    return inForkedChild ? 1 : 0;
}

namespace {

struct Plugin : korvel::test::NdiExports {
    // Two frames in turn: an asynchronously sent frame stays the runtime's until the next
    // send or the sender's end (they outlive the library).
    std::vector<uint32_t> frames[2] = {std::vector<uint32_t>(64 * 32, 0xff102030u),
                                       std::vector<uint32_t>(64 * 32, 0xff302010u)};
    LoadedLibrary library;

    bool load() {
        library = LoadedLibrary(KORVEL_NDI_LIBRARY_PATH);
        if (!library.isOpen()) {
            ADD_FAILURE() << library.error();
            return false;
        }
        bindEach([&](auto& function, const char* name) { library.bind(function, name); });
        return !::testing::Test::HasFailure();
    }

    NDISource find(const std::string& name) {
        const auto found = findSource(name, 10s);
        return NDISource(found.first, found.second);
    }

    int32_t receive(const NDISource& source, bool audio, NDIReceiverData* data) {
        NDISourceInfo info;
        info.name = source.name.c_str();
        info.urlAddress = source.urlAddress.c_str();
        NDIReceiverSettings settings;
        settings.receiveAudio = audio;
        const int32_t created = GetOrCreateReceiver(&info, &settings, data);
        return created != 0 ? created : StartReceiving(data);
    }

    // Sends frames of the plug-in's own sender until a texture begin event hands one out
    // on `receiver`; false when none comes.
    bool receiveAFrame(const NDISenderHandle& sender, const NDIReceiverData& receiver) {
        const TextureUpdateCallback callback = GetTextureUpdateCallback();
        int n = 0;
        return korvel::test::waitUntil(
            [&] {
                SendFrame(&sender, frames[++n % 2].data(), 64, 32, NDIFourCC::BGRA);
                NDIReceiverData current = receiver;
                GetReceiverData(&current);
                TextureUpdateParamsV2 update{};
                update.userData = static_cast<uint32_t>(receiver.id);
                update.width = current.width;
                update.height = current.height;
                update.bpp = 32;
                callback(TextureUpdateBeginV2, &update);
                const bool mapped = update.texData != nullptr;
                callback(TextureUpdateEndV2, &update);
                return mapped;
            },
            10s);
    }
};

// What a child ended with; `limit` bounds its run (a hang is a kill then).
struct ChildEnd {
    bool hung = false;
    int status = 0;
    std::string describe() const {
        if (hung) {
            return "hung (killed)";
        }
        if (WIFSIGNALED(status)) {
            return "ended by signal " + std::to_string(WTERMSIG(status));
        }
        return "exited with " + std::to_string(WEXITSTATUS(status));
    }
    bool exitedWithZero() const { return !hung && WIFEXITED(status) && WEXITSTATUS(status) == 0; }
};

// Forks; the child runs `work` (which returns its exit status, or a step's number when a
// step fails) and then exit() with it, never returning into the test framework.
ChildEnd inChild(const std::function<int()>& work) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        inForkedChild = true;
        std::exit(work());
    }
    ChildEnd end;
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        return end;
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        if (waitpid(pid, &end.status, WNOHANG) == pid) {
            return end;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &end.status, 0);
            end.hung = true;
            return end;
        }
        std::this_thread::sleep_for(5ms);
    }
}

class Fork : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin.load());
        // A device that really plays, with a mixing thread of its own.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(0, plugin.InitializeNDI());
        ASSERT_EQ(0, plugin.StartFindingSources(5));
    }

    // Every kind of thread of the plug-in running: discovery, a sender with a receiver whose
    // texture events take frames, and a receiver of the runtime's own tone with audio on.
    void startEverything() {
        ASSERT_EQ(0, plugin.CreateSender("parent pattern", &sender));
        ASSERT_EQ(0, plugin.EnableSending(&sender, true));
        const NDISource pattern = plugin.find("parent pattern");
        ASSERT_FALSE(pattern.name.empty());
        ASSERT_EQ(0, plugin.receive(pattern, false, &video));
        ASSERT_TRUE(plugin.receiveAFrame(sender, video));

        NDIlib_send_create_t create;
        create.p_ndi_name = "parent tone";
        create.clock_audio = false;
        tone = NDIlib_send_create(&create);
        ASSERT_NE(nullptr, tone);
        const NDISource toneSource = plugin.find("parent tone");
        ASSERT_FALSE(toneSource.name.empty());
        ASSERT_EQ(0, plugin.receive(toneSource, true, &audio));
        ASSERT_EQ(0, plugin.SetReceiverVolume(&audio, 0.5f));
        std::vector<float> planes(2 * 480, 0.125f);
        for (int i = 0; i < 20; ++i) {
            NDIlib_audio_frame_v2_t frame;
            frame.no_samples = 480;
            frame.p_data = planes.data();
            frame.channel_stride_in_bytes = 480 * static_cast<int>(sizeof(float));
            NDIlib_send_send_audio_v2(tone, &frame);
            std::this_thread::sleep_for(10ms);
        }
    }

    // The parent after its child ended: everything works as before, and shuts down.
    void expectTheParentUnaffected() {
        EXPECT_TRUE(plugin.receiveAFrame(sender, video)) << "the parent's receiver stopped";
        EXPECT_FALSE(plugin.find("parent pattern").name.empty());
        EXPECT_EQ(0, plugin.ShutdownNDI());
        if (tone != nullptr) {
            NDIlib_send_destroy(tone);
        }
        EXPECT_TRUE(plugin.library.close()) << plugin.library.error();
    }

    Plugin plugin;
    NDISenderHandle sender;
    NDIReceiverData video;
    NDIReceiverData audio;
    NDIlib_send_instance_t tone = nullptr;
};

}  // namespace

TEST_F(Fork, AChildThatExitsWhileDiscoveryRunsEndsAtOnce) {
    // The finding thread waits on its condition between polls; the child must not destroy it.
    std::this_thread::sleep_for(20ms);
    const ChildEnd end = inChild([] { return 0; });
    EXPECT_TRUE(end.exitedWithZero()) << end.describe();
    EXPECT_EQ(0, plugin.ShutdownNDI());
    EXPECT_TRUE(plugin.library.close());
}

TEST_F(Fork, AChildThatExitsWhileReceiversAndASenderRunEndsAtOnceAndTheParentGoesOn) {
    startEverything();
    if (HasFatalFailure()) {
        return;
    }
    const ChildEnd end = inChild([] { return 0; });
    EXPECT_TRUE(end.exitedWithZero()) << end.describe();
    expectTheParentUnaffected();
}

// A child that unloads the plug-in: no process exit, but the parent's objects are still not
// the child's to tear down.
TEST_F(Fork, AChildThatUnloadsThePluginEndsAtOnce) {
    startEverything();
    if (HasFatalFailure()) {
        return;
    }
    const ChildEnd end = inChild([&] { return plugin.library.close() ? 0 : 1; });
    EXPECT_TRUE(end.exitedWithZero()) << end.describe();
    expectTheParentUnaffected();
}

// The child's exports work on a plug-in of its own: not initialised at first, then with a
// finder, a sender and a receiver of the child's, and a shutdown, while the parent's objects
// (whose threads the child lacks) are left alone.
TEST_F(Fork, AChildThatCallsTheExportsGetsAPluginOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    // The sanitizer cannot follow threads made in a child of a multithreaded process: the
    // system hands the child thread handles its records still give to the parent's threads.
    GTEST_SKIP() << "threads made after a fork of a multithreaded process";
#endif
    startEverything();
    if (HasFatalFailure()) {
        return;
    }
    const ChildEnd end = inChild([&]() -> int {
        if (plugin.GetLibraryInfo().find("Using NDI version:") == std::string::npos) {
            return 10;
        }
        // Not initialised, and the parent's receivers are not here.
        if (plugin.StartFindingSources(5) != 3 || plugin.DestroyReceiver(&video) != 1) {
            return 11;
        }
        if (plugin.InitializeNDI() != 0 || plugin.StartFindingSources(5) != 0) {
            return 12;
        }
        NDISenderHandle own;
        if (plugin.CreateSender("child pattern", &own) != 0) {
            return 13;
        }
        const NDISource source = plugin.find("child pattern");
        NDIReceiverData received;
        if (source.name.empty() || plugin.receive(source, true, &received) != 0) {
            return 14;
        }
        if (!plugin.receiveAFrame(own, received)) {
            return 15;
        }
        if (plugin.SetReceiverVolume(&received, 0.5f) != 0 || plugin.ShutdownNDI() != 0) {
            return 16;
        }
        return 0;
    });
    EXPECT_TRUE(end.exitedWithZero()) << end.describe();
    expectTheParentUnaffected();
}
