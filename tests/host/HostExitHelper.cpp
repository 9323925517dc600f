// A host that quits without ShutdownNDI: loads korvel_NDI the way the engine does (LoadLibrary,
// dlopen), runs the steps named on its command line and calls exit(0), so that the plug-in
// meets the process's exit with what the steps left running. Exit status 0 and the line
// "exit helper: steps done" mean every step worked and the exit was clean; a failing step
// exits with its own status.
//
//   korvel_host_exit_helper NDI_PATH STEP...
//
// Steps, in the order given:
//   init            InitializeNDI
//   discovery       StartFindingSources(10)
//   audio           a source of the runtime's own sending a tone, received with audio on at
//                   volume 0.5 for half a second (the audio engine and a voice exist after it)
//   frame-out       the plug-in's own sender, received, and one frame of it handed out by a
//                   texture begin event whose end event never comes
//   shutdown        ShutdownNDI
//   unload          FreeLibrary / dlclose of the plug-in (exports are not called afterwards)
//   block-at-exit   from the start of the exit on, every call into the bundled runtime blocks
//                   for good, as a call into a runtime the exit tore down may
//
// The program links the bundled runtime for its test controls and its own tone sender; the
// plug-in binds the same library (the tests name it in KORVEL_NDI_RUNTIME).

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRecords.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/NdiExports.h"
#include "tests/support/Tone.h"

#if defined(__SANITIZE_ADDRESS__)
// At the exit the plug-in leaves its audio engine to the process end, so the leak check sees
// FAudio's blocks in use; FAudio keeps one of their addresses in a packed record, where it is
// not aligned, and only a scan that takes unaligned pointers finds it.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
    return "use_unaligned=1";
}
#endif

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

korvel::test::NdiExports api;
void* plugin = nullptr;

[[noreturn]] void fail(int status, const std::string& what) {
    std::fprintf(stderr, "exit helper: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

void* load(const char* path) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(::LoadLibraryA(path));
#else
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

void* lookUp(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

bool unload(void* library) {
#if defined(_WIN32)
    return ::FreeLibrary(static_cast<HMODULE>(library)) != FALSE;
#else
    return dlclose(library) == 0;
#endif
}

void check(int status, const char* what) {
    if (status != 0) {
        fail(10, std::string(what) + " returned " + std::to_string(status));
    }
}

// The first source whose name ends with "(name)", through the discovery exports.
NDISource findSource(const std::string& name) {
    const auto found = api.findSource(name, 20s);
    if (found.first.empty()) {
        fail(11, "source '" + name + "' not found");
    }
    return NDISource(found.first, found.second);
}

NDIReceiverData receive(const NDISource& source, bool audio) {
    NDISourceInfo info;
    info.name = source.name.c_str();
    info.urlAddress = source.urlAddress.c_str();
    NDIReceiverSettings settings;
    settings.receiveAudio = audio;
    NDIReceiverData data;
    check(api.GetOrCreateReceiver(&info, &settings, &data), "GetOrCreateReceiver");
    check(api.StartReceiving(&data), "StartReceiving");
    return data;
}

void playTone() {
    NDIlib_send_create_t create;
    create.p_ndi_name = "exit tone";
    create.clock_audio = false;
    // Left published: the process ends with it.
    NDIlib_send_instance_t tone = NDIlib_send_create(&create);
    if (tone == nullptr) {
        fail(12, "the tone's sender");
    }
    NDIReceiverData data = receive(findSource("exit tone"), true);
    check(api.SetReceiverVolume(&data, 0.5f), "SetReceiverVolume");
    korvel::test::Tone sound;
    auto due = Clock::now();
    for (int frame = 0; frame < 50; ++frame) {
        NDIlib_send_send_audio_v2(tone, &sound.next());
        due += 10ms;
        std::this_thread::sleep_until(due);
    }
}

void holdAFrameOut() {
    constexpr unsigned Width = 64;
    constexpr unsigned Height = 32;
    NDISenderHandle sender;
    check(api.CreateSender("exit pattern", &sender), "CreateSender");
    NDIReceiverData data = receive(findSource("exit pattern"), false);
    // Two buffers in turn: an asynchronously sent frame stays the runtime's until the next
    // send or the sender's end, so they stay for the rest of the process.
    static std::vector<uint32_t> frames[2] = {std::vector<uint32_t>(Width * Height, 0xff204080u),
                                              std::vector<uint32_t>(Width * Height, 0xff402010u)};
    const TextureUpdateCallback callback = api.GetTextureUpdateCallback();
    const auto deadline = Clock::now() + 20s;
    for (int n = 0; Clock::now() < deadline; ++n) {
        api.SendFrame(&sender, frames[n % 2].data(), Width, Height, NDIFourCC::BGRA);
        NDIReceiverData current = data;
        check(api.GetReceiverData(&current), "GetReceiverData");
        TextureUpdateParamsV2 begin{};
        begin.userData = static_cast<uint32_t>(data.id);
        begin.width = current.width;
        begin.height = current.height;
        begin.bpp = 32;
        callback(TextureUpdateBeginV2, &begin);
        if (begin.texData != nullptr) {
            return;  // handed out, and never given back
        }
        TextureUpdateParamsV2 end{};
        end.userData = static_cast<uint32_t>(data.id);
        callback(TextureUpdateEndV2, &end);
        std::this_thread::sleep_for(5ms);
    }
    fail(13, "no frame was handed out");
}

void blockTheRuntime() {
    ndi_runtime_test::blockEveryCall();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fail(2, "usage: korvel_host_exit_helper NDI_PATH STEP...");
    }
#if !defined(_WIN32)
    // A device that really plays, with a mixing thread of its own, and no sound server.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
#endif
    plugin = load(argv[1]);
    if (plugin == nullptr) {
        fail(2, std::string("cannot load ") + argv[1]);
    }
    api.bindEach([](auto& function, const char* name) {
        function =
            reinterpret_cast<std::remove_reference_t<decltype(function)>>(lookUp(plugin, name));
        if (function == nullptr) {
            fail(2, std::string("no export ") + name);
        }
    });
    for (int i = 2; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "init") {
            check(api.InitializeNDI(), "InitializeNDI");
        } else if (step == "discovery") {
            check(api.StartFindingSources(10), "StartFindingSources");
        } else if (step == "audio") {
            playTone();
        } else if (step == "frame-out") {
            holdAFrameOut();
        } else if (step == "shutdown") {
            check(api.ShutdownNDI(), "ShutdownNDI");
        } else if (step == "unload") {
            if (!unload(plugin)) {
                fail(14, "the unload failed");
            }
        } else if (step == "block-at-exit") {
            // Registered after the plug-in's own exit-time objects: it runs before them.
            std::atexit(&blockTheRuntime);
        } else {
            fail(2, "unknown step " + step);
        }
    }
    std::fprintf(stderr, "exit helper: steps done\n");
    std::fflush(stderr);
    std::exit(0);
}
