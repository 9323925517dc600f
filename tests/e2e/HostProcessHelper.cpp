// A host that checks that the plug-ins leave its process alone: it loads korvel_NDI and
// korvel_Capture with dlopen only, starts audio playback of a received source (and, with a
// display and a sound server in its environment, capture), and compares what a plug-in could
// change behind its back with what it was before: the locales, the current folder, the
// environment, the umask, the signal mask of its thread and every signal's handler.
//
//   korvel_host_process_helper CAPTURE_PATH NDI_PATH state|signal
//
// state: exits 0 when nothing changed, 1 (with one line per change) otherwise.
// signal: prints "playing" once playback has started and then waits 30 s; a host with
// default signal handling must end on SIGINT during that wait (exit status 3 if not).
// Other statuses: a step failed (its name on standard error).

#include <dlfcn.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <string>
#include <thread>
#include <vector>

#include "logging/Log.h"
#include "ndi/core/NDIRecords.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "tests/support/NdiExports.h"

// Records the state of the process before the first dlopen and compares later snapshots with it as
// the plug-ins are loaded, used and unloaded. The plug-ins are reached only through pointers
// looked up by name. A sender in this same process feeds a receiver, and a log callback raises the
// flag that tells main the sound is playing. A step that fails ends the process at once, while
// changes of state are collected and printed at the end.
extern char** environ;

namespace {

// _Exit skips destructors and exit handlers, so nothing is torn down under plug-in threads that
// may still run. It need not flush streams either, hence the fflush; changes collected so far are
// not printed.
[[noreturn]] void fail(int status, const std::string& what) {
    std::fprintf(stderr, "host process helper: %s\n", what.c_str());
    std::fflush(stderr);
    std::_Exit(status);
}

// What a plug-in must not change in its host's process.
struct ProcessState {
    std::string cLocale;
    std::string cppLocale;
    std::string folder;
    // Kept sorted, because changesSince() looks entries up with binary_search.
    std::vector<std::string> environment;
    // Hides the function of the same name inside this struct, which is why now() has to write
    // ::umask.
    mode_t umask = 0;
    // Signal numbers in rising order, so two masks can be compared as plain vectors.
    std::vector<int> blocked;
    // Per signal: its handler (0 default, 1 ignored, 2 a function) and its flags.
    std::vector<std::pair<int, int>> handlers;

    // Must run on the thread whose signal mask is of interest, as the mask belongs to the calling
    // thread. The other values are read for the whole process.
    static ProcessState now() {
        ProcessState state;
        // A null locale only asks. The returned text may be overwritten by a later setlocale call,
        // so it is copied straight away.
        const char* locale = std::setlocale(LC_ALL, nullptr);
        state.cLocale = locale ? locale : "";
        state.cppLocale = std::locale().name();
        char folder[4096];
        state.folder = getcwd(folder, sizeof(folder)) ? folder : "";
        for (char** entry = environ; *entry != nullptr; ++entry) {
            state.environment.emplace_back(*entry);
        }
        std::sort(state.environment.begin(), state.environment.end());
        // The umask can be read only by setting another, so it is 0 for a moment and then put
        // back. Keep the two calls together: all threads share it, and a file created in between
        // would get no mask.
        state.umask = ::umask(0);
        ::umask(state.umask);
        sigset_t mask;
        // With a null set the call changes nothing and only fills in the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &mask);
        for (int signal = 1; signal < SIGRTMAX; ++signal) {
            if (sigismember(&mask, signal) == 1) {
                state.blocked.push_back(signal);
            }
            struct sigaction action {};
            if (sigaction(signal, nullptr, &action) != 0) {
                // The C library may refuse signals it keeps for itself. The placeholder keeps the
                // positions in step: index i always belongs to signal i + 1.
                state.handlers.emplace_back(-1, 0);
                continue;
            }
            // With SA_SIGINFO the handler is in sa_sigaction, so sa_handler is not compared with
            // the two constants.
            const bool function = (action.sa_flags & SA_SIGINFO) != 0 ||
                                  (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
            const int kind = function ? 2 : action.sa_handler == SIG_IGN ? 1 : 0;
            // Flags count only for a function; for a default or ignored signal they are stored as
            // 0, so a difference there is not reported.
            state.handlers.emplace_back(kind, kind == 2 ? action.sa_flags : 0);
        }
        return state;
    }

    // One line per difference from `before`, named after the step that made it.
    std::vector<std::string> changesSince(const ProcessState& before, const char* step) const {
        std::vector<std::string> changes;
        auto note = [&](const std::string& what) {
            changes.push_back(std::string(step) + ": " + what);
        };
        if (cLocale != before.cLocale) {
            note("C locale " + before.cLocale + " -> " + cLocale);
        }
        if (cppLocale != before.cppLocale) {
            note("C++ global locale " + before.cppLocale + " -> " + cppLocale);
        }
        if (folder != before.folder) {
            note("current folder " + before.folder + " -> " + folder);
        }
        // Looks both ways, because a variable can be added or removed. A changed value appears
        // twice: A=1 turned into A=2 gives "has A=2" and "lost A=1".
        for (const auto& entry : environment) {
            if (!std::binary_search(before.environment.begin(), before.environment.end(), entry)) {
                note("environment has " + entry);
            }
        }
        for (const auto& entry : before.environment) {
            if (!std::binary_search(environment.begin(), environment.end(), entry)) {
                note("environment lost " + entry);
            }
        }
        if (umask != before.umask) {
            note("umask changed");
        }
        if (blocked != before.blocked) {
            note("signal mask of the host's thread changed");
        }
        // Both vectors come from the same loop in now() and have equal length. Index 1 is signal
        // 2, SIGINT.
        for (size_t i = 0; i < handlers.size(); ++i) {
            if (handlers[i] != before.handlers[i]) {
                note("handler of signal " + std::to_string(i + 1) + " (" +
                     strsignal(static_cast<int>(i + 1)) + ") changed");
            }
        }
        return changes;
    }
};

// Both plug-ins export these three names, so each gets its own set of pointers.
struct Logging {
    bool (*EnableLogging)(const LogSettings*) = nullptr;
    void (*SetLogFunction)(void (*)(int, const char*)) = nullptr;
    void (*DisableLogging)() = nullptr;
};

// dlsym knows no types, so these signatures must agree with the exports; a mismatch would compile
// and go wrong only when called.
struct Capture {
    int32_t (*Initialize)() = nullptr;
    int32_t (*Shutdown)() = nullptr;
    int32_t (*EnableCapture)(const char*, void*, int) = nullptr;
    int32_t (*EnableAudio)(bool) = nullptr;
    Logging logging;
};

// The runtime the plug-in binds (KORVEL_NDI_RUNTIME), as a source of audio.
struct Runtime {
    // decltype takes just the type from the header. The function is not referenced, so the helper
    // does not have to be linked with the runtime.
    decltype(&NDIlib_send_create) send_create = nullptr;
    decltype(&NDIlib_send_destroy) send_destroy = nullptr;
    decltype(&NDIlib_send_get_source_name) send_get_source_name = nullptr;
    decltype(&NDIlib_send_send_audio_v2) send_send_audio_v2 = nullptr;
};

// Casts the export to the type of the variable it fills. A missing name ends the process with
// status 2, so later calls need no null check.
template <typename Fn>
void bind(void* library, Fn& function, const char* name) {
    function = reinterpret_cast<Fn>(dlsym(library, name));
    if (function == nullptr) {
        fail(2, std::string("no export ") + name);
    }
}

// Atomic because the log callback may run on a thread of the plug-in while main polls the flag.
std::atomic<bool> playing{false};

// Tied to the wording of the log message: if that text changes, main waits out its 10 s and fails
// although playback works. The flag is never reset.
void watchLog(int, const char* text) {
    if (std::strstr(text, "Setup audio playback") != nullptr) {
        playing = true;
    }
}

void enableLogging(const Logging& logging) {
    LogSettings settings;
    // Verbose, so that the message watchLog() waits for is not filtered out.
    settings.level = korvel::logging::Verbose;
    settings.output = korvel::logging::UnityConsole;
    if (!logging.EnableLogging(&settings)) {
        fail(2, "EnableLogging");
    }
    logging.SetLogFunction(&watchLog);
}

void expect(bool ok, const char* step) {
    if (!ok) {
        fail(2, step);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        fail(2, "usage: korvel_host_process_helper CAPTURE_PATH NDI_PATH state|signal");
    }
    const std::string mode = argv[3];
    std::vector<std::string> changes;
    // Has to come before the first dlopen, since loading a library already runs its static
    // constructors.
    const ProcessState before = ProcessState::now();

    // RTLD_NOW makes an unresolved symbol fail here and not in a later call. RTLD_LOCAL keeps the
    // names that both plug-ins export apart.
    void* ndiLibrary = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    void* captureLibrary = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    expect(ndiLibrary != nullptr && captureLibrary != nullptr, "dlopen");
    // Compares with the very first snapshot, not with the step before. A lasting change is
    // therefore listed again under each later step; the first line that shows it names the step to
    // look at.
    auto append = [&](const char* step) {
        const auto found = ProcessState::now().changesSince(before, step);
        changes.insert(changes.end(), found.begin(), found.end());
    };
    append("loading the plug-ins");

    korvel::test::NdiExports ndi;
    ndi.bindEach([&](auto& function, const char* name) { bind(ndiLibrary, function, name); });
    Logging ndiLogging;
    bind(ndiLibrary, ndiLogging.EnableLogging, "EnableLogging");
    bind(ndiLibrary, ndiLogging.SetLogFunction, "SetLogFunction");
    bind(ndiLibrary, ndiLogging.DisableLogging, "DisableLogging");
    Capture capture;
    bind(captureLibrary, capture.Initialize, "Initialize");
    bind(captureLibrary, capture.Shutdown, "Shutdown");
    bind(captureLibrary, capture.EnableCapture, "EnableCapture");
    bind(captureLibrary, capture.EnableAudio, "EnableAudio");
    bind(captureLibrary, capture.logging.EnableLogging, "EnableLogging");
    bind(captureLibrary, capture.logging.SetLogFunction, "SetLogFunction");
    bind(captureLibrary, capture.logging.DisableLogging, "DisableLogging");

    // The callback must be in place before playback starts, or its one message could be missed.
    enableLogging(ndiLogging);
    enableLogging(capture.logging);
    expect(ndi.InitializeNDI() == 0, "InitializeNDI");
    append("InitializeNDI");

    // A source of the same runtime sends audio to a receiver that plays it.
    const char* runtimePath = std::getenv("KORVEL_NDI_RUNTIME");
    // An unset variable leaves the handle null, and the next line reports it. For a library that
    // is already loaded, dlopen returns the same instance, so the sender here and the plug-in's
    // receiver can share one runtime.
    void* runtimeLibrary = runtimePath ? dlopen(runtimePath, RTLD_NOW | RTLD_LOCAL) : nullptr;
    expect(runtimeLibrary != nullptr, "the runtime of KORVEL_NDI_RUNTIME");
    Runtime runtime;
    bind(runtimeLibrary, runtime.send_create, "NDIlib_send_create");
    bind(runtimeLibrary, runtime.send_destroy, "NDIlib_send_destroy");
    bind(runtimeLibrary, runtime.send_get_source_name, "NDIlib_send_get_source_name");
    bind(runtimeLibrary, runtime.send_send_audio_v2, "NDIlib_send_send_audio_v2");
    NDIlib_send_create_t create;
    create.p_ndi_name = "host process tone";
    NDIlib_send_instance_t sender = runtime.send_create(&create);
    expect(sender != nullptr, "NDIlib_send_create");
    const NDIlib_source_t* source = runtime.send_get_source_name(sender);
    // Takes over the pointers that the runtime returned for the sender, which stays alive until
    // the receiver has been destroyed.
    NDISourceInfo info{source->p_ndi_name, source->p_url_address};
    NDIReceiverSettings settings;
    NDIReceiverData receiver;
    expect(ndi.GetOrCreateReceiver(&info, &settings, &receiver) == 0, "GetOrCreateReceiver");
    expect(ndi.StartReceiving(&receiver) == 0, "StartReceiving");
    expect(ndi.SetReceiverVolume(&receiver, 1.0f) == 0, "SetReceiverVolume");
    // Two channels of 480 samples, one after the other. Silence is enough, as only the start of
    // playback is awaited.
    std::vector<float> samples(2 * 480, 0.0f);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each frame holds 480 / 48000 s = 10 ms of sound and is followed by a 10 ms sleep, so sending
    // keeps roughly to real time.
    while (!playing && std::chrono::steady_clock::now() < deadline) {
        NDIlib_audio_frame_v2_t frame;
        frame.sample_rate = 48000;
        frame.no_channels = 2;
        frame.no_samples = 480;
        frame.p_data = samples.data();
        // Distance between channels in bytes: 480 * 4 = 1920, so the second channel starts at
        // samples[480].
        frame.channel_stride_in_bytes = 480 * static_cast<int>(sizeof(float));
        runtime.send_send_audio_v2(sender, &frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    expect(playing, "audio playback did not start");

    if (mode == "signal") {
        std::printf("playing\n");
        // On a pipe stdout is buffered in full, so without the flush a parent waiting for
        // "playing" would not see it during the sleep.
        std::fflush(stdout);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        fail(3, "still running 30 s after playback started");
    }
    append("audio playback");

    // Without a display only the capture calls are left out; loading and unloading that plug-in is
    // still checked.
    if (std::getenv("DISPLAY") != nullptr) {
        expect(capture.Initialize() == 0, "Initialize");
        expect(capture.EnableCapture("host process capture", nullptr, 30) == 0, "EnableCapture");
        expect(capture.EnableAudio(true) == 0, "EnableAudio");
        // Gives capture time to run, so that the snapshot also sees what its threads change after
        // the calls have returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        append("display and sound capture");
        expect(capture.Shutdown() == 0, "Shutdown");
    }
    // Takes things down from the user to the used: the receiver before its sender, and everything
    // before the libraries are closed.
    ndi.DestroyReceiver(&receiver);
    runtime.send_destroy(sender);
    expect(ndi.ShutdownNDI() == 0, "ShutdownNDI");
    ndiLogging.DisableLogging();
    capture.logging.DisableLogging();
    append("shutting down");
    // From here on no bound pointer may be called, as its code may no longer be mapped.
    dlclose(runtimeLibrary);
    dlclose(captureLibrary);
    dlclose(ndiLibrary);
    // Tells whether unloading itself changed something or left an earlier change in place, such as
    // a signal handler.
    append("unloading the plug-ins");

    for (const auto& change : changes) {
        std::printf("changed by %s\n", change.c_str());
    }
    std::fflush(stdout);
    return changes.empty() ? 0 : 1;
}
