// The demo's whole path in one process, driven as `korvel_host demo` drives it: a private
// Xvfb screen with a moving picture and a private PulseAudio server playing a tone;
// korvel_Capture publishes both (capture -> send -> bundled runtime); korvel_NDI finds the
// source, receives it, plays its audio on the default device (a second null sink) and hands
// its frames to a render thread through the texture-update events, which copies each into
// the host's texture.
//
// After a warm-up it counts, over a measured window, the heap allocations and the CPU time
// of every thread of the process, each named by whose it is (the plug-ins', the runtime's, a
// library's on behalf of one of them, the host's), per frame received. The host's own code
// allocates nothing in the window on the threads that call into korvel_NDI (the main thread
// polls GetReceiverData and ReceiveMetadata, the render thread issues the texture events), so
// what those
// threads allocate there is korvel_NDI's; the CPU inside those calls is measured apart from
// the host's own copy.
//
//   pipeline_bench [--sizes=WxH,...] [--fps=N] [--warmup=S] [--seconds=S] [--sites=N]
//
// Each size runs in a process of its own. --sites=N prints, for each thread of the plug-ins
// and the runtime, where its first N allocations of the window came from. Exits non-zero when
// any step of the path fails (no screen, no sound server, a plug-in call refused, no frame).
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/pipeline/StackNames.h"
#include "bench/pipeline/ThreadCensus.h"
#include "host/LevelMeter.h"
#include "host/PaintLoop.h"
#include "host/Plugins.h"
#include "host/ScreenPainter.h"
#include "host/SourceList.h"
#include "host/TonePlayer.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/XvfbServer.h"

// Runs the program twice over: the first process checks the options and starts itself again with
// --child for each size, and the child sets up the path and measures it. In the child, the main
// thread polls the receiver and passes the frame size to the Renderer, whose thread issues the
// texture events and counts frames through atomics. The figures are differences between readings
// taken at the two ends of the window, divided by the frames received in between. Creation stacks
// then decide which group each thread's share is added to. The servers, the plug-ins, the receiver
// and the Renderer are set up in that order, and the scope takes them down in reverse.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using stack_names::Owner;

// The same text goes to EnableCapture, to GetOrCreateSender and, in parentheses, into the search
// for the source, so the three have to stay equal.
constexpr const char* SenderName = "korvel demo";

// A --sizes option replaces the whole list of sizes. The parent walks the list, while a child
// looks at its first entry alone.
struct Options {
    std::vector<std::pair<int, int>> sizes{{1280, 720}, {1920, 1080}, {3840, 2160}};
    int fps = 60;
    // Long enough for the start's audio burst to be played out (the null sink renders up to
    // 2 s ahead of a new recorder): the receiver's buffers are all made by then.
    double warmup = 5;
    double seconds = 10;
    int sites = 0;
    // Set by the --child argument that runSizes passes on; main then measures in this process
    // instead of starting others.
    bool child = false;
};

// Splits at the first 'x', so "1280x720" gives 1280 and 720. Text without leading digits becomes 0
// through atoi and fails the lower bounds, while anything after the digits is ignored. The bounds
// themselves are accepted: 400x64 and 8192x8192 both pass.
bool parseSize(const std::string& text, std::pair<int, int>& size) {
    const size_t x = text.find('x');
    if (x == std::string::npos) {
        return false;
    }
    size.first = std::atoi(text.substr(0, x).c_str());
    size.second = std::atoi(text.substr(x + 1).c_str());
    return size.first >= 400 && size.second >= 64 && size.first <= 8192 && size.second <= 8192;
}

// Cuts each argument at its first '='. An option without a value gets an empty one, which reads as
// 0 or as an empty list: a bare --fps fails the range check at the end, a bare --warmup means no
// warm-up. On failure error holds the message and options may be partly changed.
bool parse(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        const std::string name = arg.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : arg.substr(equals + 1);
        if (name == "--sizes") {
            // Drops the defaults, and the sizes of an earlier --sizes as well, so the last one
            // given counts.
            options.sizes.clear();
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                std::pair<int, int> size;
                if (!parseSize(item, size)) {
                    error = "bad size '" + item + "' (WxH)";
                    return false;
                }
                options.sizes.push_back(size);
            }
        } else if (name == "--fps") {
            options.fps = std::atoi(value.c_str());
        } else if (name == "--warmup") {
            options.warmup = std::atof(value.c_str());
        } else if (name == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else if (name == "--sites") {
            options.sites = std::atoi(value.c_str());
        } else if (name == "--child") {
            options.child = true;
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    // Checked once after the loop, so the order of the options does not matter and defaults pass
    // through the same test.
    if (options.sizes.empty() || options.fps < 1 || options.fps > 240 || options.warmup < 0 ||
        options.seconds < 1 || options.sites < 0) {
        error = "bad options";
        return false;
    }
    return true;
}

// Follows the link to the running binary, so the result does not depend on the working directory.
// readlink writes no terminating zero, which is why the string is built from the returned length.
// When the link cannot be read, the current folder stands in.
std::string programFolder() {
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return ".";
    }
    const std::string exe(path, static_cast<size_t>(length));
    return exe.substr(0, exe.rfind('/'));
}

// Takes the 1, 5 and 15 minute averages and leaves the rest of the line. Printed ahead of the run,
// they show how busy the machine already was.
std::string loadAverage() {
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Adds the user and system time of a whole process, fields 14 and 15 of its stat line, and turns
// clock ticks into seconds. With 100 ticks a second, 250 and 50 ticks give 3.0 s. A process whose
// file cannot be read counts as 0.
double cpuSecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)),
                           std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or a ')', so fields are
    // counted from the last ')'.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // Skipping ") " lands on the state letter, which is field 3 of the line.
    for (int index = 3; fields >> field; ++index) {
        if (index == 14 || index == 15) {
            ticks += std::stod(field);
        }
        if (index == 15) {
            break;
        }
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the calling thread alone, and no time it spends asleep. Two readings can be subtracted
// only when the same thread took both.
double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Gives an empty name when the thread has already gone, since its entry under /proc disappears
// with it.
std::string threadName(pid_t tid) {
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// Takes its own copy because it sorts. The position is the share of the count, rounded down: of 10
// values, 0.5 picks index 5 and 0.99 picks index 9, the largest. The clamp keeps a share of 1
// inside the array.
double percentile(std::vector<float> values, double share) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t at = std::min(values.size() - 1, static_cast<size_t>(share * values.size()));
    return values[at];
}

// Plays the engine's render thread: begin and end events about every 0.5 ms, each new frame
// copied into the host's texture, which was made beforehand. Nothing here allocates once it
// runs: the latencies go into storage reserved before.
class Renderer {
public:
    // The thread starts in the body, after the members are built and the room for latencies is
    // reserved, so run() finds everything ready. Plugins' library and paintLoop are used by that
    // thread and have to outlive this object.
    Renderer(const host::Plugins& plugins, int32_t receiverId, int width, int height,
             const host::PaintLoop& paintLoop, size_t capacity)
        : callback(plugins.textureCallback()),
          receiverId(receiverId),
          texture(static_cast<size_t>(width) * height * 4, 1),
          paintLoop(paintLoop) {
        toBegin.reserve(capacity);
        toCopied.reserve(capacity);
        thread = std::thread([this] { run(); });
    }
    ~Renderer() { stop(); }

    // Width and height travel in one atomic word, so the render thread cannot pair a new width
    // with an old height. 1280x720 becomes 0x00000500000002D0.
    void setTextureSize(uint32_t width, uint32_t height) {
        size.store((uint64_t(width) << 32) | height);
    }
    // Switches the latency samples and the missed count on and off. Received frames and callback
    // CPU are counted from the start regardless, so a window's share of them has to be taken as a
    // difference.
    void setMeasuring(bool on) { measuring.store(on); }
    // Lets the current pass of the loop finish and joins. A second call finds nothing to join, so
    // the destructor may follow an explicit stop().
    void stop() {
        running.store(false);
        if (thread.joinable()) {
            thread.join();
        }
    }
    uint64_t frames() const { return received.load(); }
    // Stays 0 until the thread has begun to run; it keeps its value after stop(), which the report
    // relies on.
    pid_t tid() const { return threadId.load(); }
    uint64_t missed() const { return missedFrames.load(); }
    // CPU time of this thread inside the texture events, in seconds.
    double callbackCpu() const { return callbackNanoseconds.load() / 1e9; }
    // Read after stop().
    const std::vector<float>& latenciesToBegin() const { return toBegin; }
    const std::vector<float>& latenciesToCopied() const { return toCopied; }

private:
    // One pass is a begin event, a copy if a frame came, and an end event, followed by a short
    // sleep. The clock of CPU time is read around each event separately so that the copy and
    // note() stay out of callbackNanoseconds.
    void run() {
        threadId.store(gettid());
        while (running.load()) {
            // Both halves are 0 until the main thread's first successful poll has delivered a
            // size.
            const uint64_t packed = size.load();
            host::TextureUpdateParamsV2 params{};
            params.userData = static_cast<uint32_t>(receiverId);
            params.width = static_cast<uint32_t>(packed >> 32);
            params.height = static_cast<uint32_t>(packed & 0xffffffffu);
            params.bpp = 32;
            double cpu = threadCpuSeconds();
            callback(host::EventUpdateTextureBeginV2, &params);
            double inside = threadCpuSeconds() - cpu;
            // A null texData means there is nothing to copy on this pass. The end event is issued
            // either way, so every begin has its end.
            if (params.texData != nullptr) {
                const Clock::time_point arrival = Clock::now();
                // Capped at the texture allocated for the requested size, so a larger frame is cut
                // off instead of being written past the end.
                const size_t bytes =
                    std::min(texture.size(), size_t(params.width) * params.height * 4);
                std::memcpy(texture.data(), params.texData, bytes);
                const Clock::time_point copied = Clock::now();
                received.fetch_add(1);
                note(arrival, copied, params.width, params.height);
            }
            // The reading starts afresh here, which leaves out the CPU spent on the copy and on
            // note().
            cpu = threadCpuSeconds();
            callback(host::EventUpdateTextureEndV2, &params);
            inside += threadCpuSeconds() - cpu;
            callbackNanoseconds.fetch_add(static_cast<int64_t>(inside * 1e9));
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }

    // Reads the frame number out of the copied picture and asks the painter's loop when that
    // number was painted, which gives the latency without any help from the plug-ins. A picture
    // whose marker cannot be decoded, or whose paint time is not known, is left out here although
    // it has been counted as received.
    void note(Clock::time_point arrival, Clock::time_point copied, uint32_t width,
              uint32_t height) {
        uint32_t frame = 0;
        Clock::time_point painted;
        if (!host::ScreenPainter::decodeMarker(texture.data(), width, height, frame) ||
            !paintLoop.paintedAt(frame, painted)) {
            return;
        }
        // A frame captured in the middle of a paint carries the number before.
        if (lastFrame != 0 && frame > lastFrame + 1 && measuring.load()) {
            missedFrames.fetch_add(frame - lastFrame - 1);
        }
        // The same painted picture can arrive more than once. Only its first arrival gives a
        // latency; a repeat would add the time it stood still on the screen.
        if (frame <= lastFrame) {
            return;
        }
        lastFrame = frame;
        // Filling stops at the reserved capacity, because a further push_back would reallocate
        // inside the measured window. Later samples are dropped.
        if (measuring.load() && toBegin.size() < toBegin.capacity()) {
            toBegin.push_back(std::chrono::duration<float, std::milli>(arrival - painted).count());
            toCopied.push_back(std::chrono::duration<float, std::milli>(copied - painted).count());
        }
    }

    host::Plugins::TextureCallback callback;
    int32_t receiverId;
    std::vector<uint8_t> texture;
    const host::PaintLoop& paintLoop;
    std::atomic<uint64_t> size{0};
    std::atomic<bool> running{true};
    std::atomic<bool> measuring{false};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> missedFrames{0};
    std::atomic<int64_t> callbackNanoseconds{0};
    std::atomic<pid_t> threadId{0};
    // Touched by the render thread alone, hence not atomic.
    uint32_t lastFrame = 0;
    std::vector<float> toBegin;
    std::vector<float> toCopied;
    std::thread thread;
};

// Whose a thread is, from the stack that created it.
struct Identity {
    // Stays Program for the main thread and for a stack in which no frame could be placed.
    Owner owner = Owner::Program;
    std::string library;  // for a library's thread: which one
    // Has a meaning only when owner is Library.
    Owner onBehalfOf = Owner::Program;
    std::string function;
};

// Walks from the call that created the thread outwards to its callers. If a sound library made the
// thread and korvel_NDI called that library, the result is owner Library, library the sound
// library, onBehalfOf KorvelNdi, and function the one in korvel_NDI. Names must have been resolved
// before.
Identity identify(const thread_census::Creation& creation, const stack_names::Resolver& names) {
    Identity identity;
    // No creation stack was recorded, which is taken to mean the thread the process began with, as
    // nothing called pthread_create for it.
    if (creation.depth == 0) {
        identity.function = "main";
        return identity;
    }
    bool found = false;
    // Frame 0 is the census's own pthread_create.
    for (int i = 1; i < creation.depth; ++i) {
        const stack_names::Frame frame = names.frame(creation.frames[i]);
        // Frames of the system and frames that belong to no known library say nothing about the
        // owner, so the walk goes on past them.
        if (frame.owner == Owner::System || frame.library == "?") {
            continue;
        }
        if (!found) {
            // The innermost known frame decides the owner. For a library its function is
            // provisional and gives way to that of the first caller outside the libraries.
            found = true;
            identity.owner = frame.owner;
            identity.library = frame.library;
            identity.function = stack_names::shortFunction(frame.function);
            if (frame.owner != Owner::Library) {
                return identity;
            }
            continue;
        }
        // A library's thread: the first of ours (or the host) further down made it.
        if (frame.owner != Owner::Library) {
            identity.onBehalfOf = frame.owner;
            identity.function = stack_names::shortFunction(frame.function);
            return identity;
        }
    }
    // Reached when no caller outside the libraries was found. onBehalfOf is still Program then, so
    // such a thread is counted with the host's.
    return identity;
}

// The groups the totals are given for.
enum class Group { Ndi, Capture, HostCallsNdi, Host };

const char* groupName(Group group) {
    switch (group) {
        case Group::Ndi:
            return "korvel_NDI + runtime threads (and libraries' for them)";
        case Group::Capture:
            return "korvel_Capture threads (and libraries' for them)";
        case Group::HostCallsNdi:
            return "host threads calling korvel_NDI (main, render)";
        case Group::Host:
            return "host's own threads (painter, tone, meter; libraries' for them)";
    }
    return "?";
}

// The two thread ids are tested first because both threads come from the host itself and would
// otherwise end up in Host. A library's thread goes to whoever it works for.
Group groupOf(const Identity& identity, pid_t tid, pid_t mainTid, pid_t renderTid) {
    if (tid == mainTid || tid == renderTid) {
        return Group::HostCallsNdi;
    }
    const Owner owner = identity.owner == Owner::Library ? identity.onBehalfOf : identity.owner;
    if (owner == Owner::KorvelCapture) {
        return Group::Capture;
    }
    if (owner == Owner::KorvelNdi || owner == Owner::Runtime) {
        return Group::Ndi;
    }
    return Group::Host;
}

// Thrown for a failed step and caught in main, so the servers and plug-ins already set up are torn
// down by their destructors on the way out.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The message is taken by reference. A call such as require(x.start(..., error), error) therefore
// shows the text that start() has just written, whatever order the arguments are evaluated in.
void require(bool ok, const std::string& what) {
    if (!ok) {
        throw Failure(what);
    }
}

// Measures the first size and prints the report, throwing Failure when a step is refused. The
// order of the local objects is part of the design: each is destroyed before those declared above
// it, which it may still be using.
int runOneSize(const Options& options) {
    const int width = options.sizes.front().first;
    const int height = options.sizes.front().second;
    std::printf(
        "pipeline at %dx%d, %d fps: warm-up %.1f s, window %.1f s; %u cores, load "
        "average %s\n",
        width, height, options.fps, options.warmup, options.seconds,
        std::thread::hardware_concurrency(), loadAverage().c_str());
    std::fflush(stdout);

    korvel::test::TempDir root;
    korvel::test::XvfbServer xvfb(width, height, 24);
    // Set before korvel_Capture is initialised, since EnableCapture is given no display by name.
    setenv("DISPLAY", xvfb.display().c_str(), 1);
    korvel::test::PulseServer pulse(root.path());
    require(pulse.running(), "the PulseAudio server did not start: " + pulse.log());
    pulse.applyToProcess();
    // The received audio plays into a second sink: played into the captured one it would be
    // captured and sent again.
    require(korvel::test::PulseServer::waitClient(
                pulse.spawnClient({"pactl", "load-module", "module-null-sink", "sink_name=playback",
                                   "rate=48000", "channels=2", "format=float32le"}),
                5000) == 0,
            "pactl could not add the playback sink");
    // PULSE_SINK names the default sink for PulseAudio clients that choose none. The tone names
    // its sink itself and so still plays into the captured one.
    setenv("PULSE_SINK", "playback", 1);

    std::string error;
    // A low-latency recorder on the captured sink keeps the null sink from rendering seconds
    // ahead of its recorders, as in the demo.
    host::LevelMeter keeper;
    host::TonePlayer tone;
    require(keeper.start(pulse.sinkName() + ".monitor", error), error);
    require(tone.start(pulse.sinkName(), 440.0, 0.25, error), error);
    host::ScreenPainter painter;
    require(painter.open(xvfb.display(), error), error);

    // The libraries are looked for in the lib folder next to the program's own. The runtime
    // variable below is set without overwriting, so a runtime already named in the environment is
    // kept and measured.
    const std::string libraries = programFolder() + "/../lib";
    // The bundled runtime, also where a vendor's is installed: the runtime's threads are
    // part of the figures.
    setenv("KORVEL_NDI_RUNTIME", (libraries + "/libkorvel_ndi_runtime.so").c_str(), 0);
    host::Plugins plugins;
    require(plugins.load(libraries, true, error), error);
    const auto& ndi = plugins.ndi;
    const auto& capture = plugins.capture;

    // Declared before the Renderer, which keeps a reference to it, so it is destroyed after the
    // render thread has ended.
    host::PaintLoop paintLoop(painter, options.fps);

    require(capture.Initialize() == 0, "korvel_Capture's Initialize failed");
    require(capture.EnableCapture(SenderName, nullptr, options.fps) == 0,
            "EnableCapture failed on " + xvfb.display());
    host::SenderHandle sender;
    void* senderObject = nullptr;
    require(ndi.GetOrCreateSender(SenderName, &sender) == 0 &&
                ndi.GetSender(&sender, &senderObject) == 0,
            "the capture sender does not exist");
    // The sender's WAV capture, as the demo records it (into the private folder).
    const std::string here = std::filesystem::current_path().string();
    // captureAudioToFile is given no path, so the working directory is changed around the call. It
    // belongs to the whole process and is put back right afterwards.
    require(chdir(root.path().c_str()) == 0, "cannot enter " + root.path());
    // The wave format header of 18 bytes; without packing, alignment would pad it to 20. It
    // describes 16-bit PCM in stereo: 2 channels of 2 bytes make a block of 4, and 48000 blocks a
    // second make 192000 bytes.
    struct WaveFormat {
        uint16_t formatTag, channels;
        uint32_t samplesPerSec, avgBytesPerSec;
        uint16_t blockAlign, bitsPerSample, extraSize;
    } __attribute__((packed)) format{1, 2, 48000, 48000 * 4, 4, 16, 0};
    plugins.captureAudioToFile(senderObject, &format);
    require(chdir(here.c_str()) == 0, "cannot return to " + here);
    require(capture.EnableAudio(true) == 0, "EnableAudio failed");

    require(ndi.StartFindingSources(100) == 0, "StartFindingSources failed");
    host::FoundSource source;
    require(host::SourceList(plugins).waitFor(std::string("(") + SenderName + ")", 10, source),
            "the capture source was not found within 10 s");
    // Holds pointers into the strings of source, which must stay alive and unchanged while info is
    // in use.
    host::SourceInfo info{source.name.c_str(), source.urlAddress.c_str()};
    host::ReceiverSettings settings;
    host::ReceiverData receiver;
    require(ndi.GetOrCreateReceiver(&info, &settings, &receiver) == 0 &&
                ndi.StartReceiving(&receiver) == 0 && ndi.SetReceiverVolume(&receiver, 0.5f) == 0,
            "cannot receive " + source.name);
    // Ends reception and capture on every way out of the scope from here on, a thrown Failure
    // included. It stands before the Renderer, so the render thread is joined before the receiver
    // it asks for frames is destroyed.
    struct ReceiverEnd {
        const host::Plugins& plugins;
        host::ReceiverData& receiver;
        ~ReceiverEnd() {
            plugins.ndi.DestroyReceiver(&receiver);
            plugins.capture.DisableCapture();
            plugins.capture.Shutdown();
        }
    } receiverEnd{plugins, receiver};

    // Room for twice the frames expected in the window and 5 s more: at 60 fps and 10 s that is 60
    // * 15 * 2 = 1800, where about 600 are due.
    const size_t capacity = static_cast<size_t>(options.fps * (options.seconds + 5) * 2);
    Renderer renderer(plugins, receiver.id, width, height, paintLoop, capacity);
    // Every step below runs on the main thread; nothing here allocates from the warm-up's
    // end to the window's: the snapshots have room of their own.
    auto census = std::make_unique<thread_census::Snapshot[]>(2);
    thread_census::Snapshot& before = census[0];
    thread_census::Snapshot& after = census[1];
    // A script polls the receiver's metadata as well; the host's Plugins do not bind it.
    using ReceiveMetadataFunction = int32_t (*)(const host::ReceiverData*, bool*);
    // RTLD_NOLOAD loads nothing and only succeeds for a library already in the process, so the
    // function found belongs to the same instance that Plugins uses.
    void* const ndiLibrary =
        dlopen((libraries + "/libkorvel_NDI.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    require(ndiLibrary != nullptr, "korvel_NDI is not loaded");
    const auto receiveMetadata =
        reinterpret_cast<ReceiveMetadataFunction>(dlsym(ndiLibrary, "ReceiveMetadata"));
    // Gives back the extra reference taken by dlopen. The library stays loaded through the earlier
    // one, so the function's address remains valid.
    dlclose(ndiLibrary);
    require(receiveMetadata != nullptr, "korvel_NDI exports no ReceiveMetadata");
    // A plain double, because only the main thread's polls add to it.
    double pollCpu = 0;
    host::ReceiverData data = receiver;
    // Starts from a fresh copy of the receiver each time. ReceiveMetadata is called only if
    // GetReceiverData returned 0, and the render thread keeps its previous size unless both did.
    // The CPU time counts in either case.
    auto poll = [&] {
        data = receiver;
        const double cpu = threadCpuSeconds();
        bool remoteControl = false;
        const bool answered =
            ndi.GetReceiverData(&data) == 0 && receiveMetadata(&receiver, &remoteControl) == 0;
        pollCpu += threadCpuSeconds() - cpu;
        if (answered) {
            renderer.setTextureSize(data.width, data.height);
        }
    };
    // Polls about every 10 ms until the time is up or until() is true. The last sleep may run past
    // the end, so the real length is measured separately.
    auto runFor = [&](double seconds, const auto& until) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end && !until()) {
            poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    // The wait has to poll, as the render thread learns the frame size from these polls.
    runFor(10, [&] { return renderer.frames() > 0; });
    require(renderer.frames() > 0, "no frame reached the texture within 10 s");
    runFor(options.warmup, [] { return false; });

    // From here the starting values are read one after the other while the path keeps running. The
    // counters are cumulative, so each is later subtracted from a second reading.
    renderer.setMeasuring(true);
    const pid_t mainTid = gettid();
    const double xvfbBefore = cpuSecondsOf(xvfb.pid());
    const double pollBefore = pollCpu;
    const double callbackBefore = renderer.callbackCpu();
    const uint64_t framesBefore = renderer.frames();
    const uint32_t paintedBefore = paintLoop.painted();
    const auto windowStart = Clock::now();
    thread_census::take(before);
    // Switched on after the first snapshot and off before the second, so the recorded places lie
    // within the counted window.
    if (options.sites > 0) {
        thread_census::recordSites(true, options.sites);
    }
    runFor(options.seconds, [] { return false; });
    thread_census::recordSites(false, 0);
    // The allocation and thread CPU figures end here; what the main thread allocates below for the
    // report is no longer in them.
    thread_census::take(after);
    // The measured length, which serves as divisor for the rates in place of the requested
    // seconds.
    const double window = std::chrono::duration<double>(Clock::now() - windowStart).count();
    // Read while the threads still run.
    std::map<pid_t, std::string> threadNames;
    for (int i = 0; i < after.count; ++i) {
        threadNames[after.threads[i].tid] = threadName(after.threads[i].tid);
    }
    const uint64_t frames = renderer.frames() - framesBefore;
    const uint32_t paintedInWindow = paintLoop.painted() - paintedBefore;
    const double callbackCpu = renderer.callbackCpu() - callbackBefore;
    const double pollWindowCpu = pollCpu - pollBefore;
    const double xvfbCpu = cpuSecondsOf(xvfb.pid()) - xvfbBefore;
    renderer.setMeasuring(false);
    const uint64_t missed = renderer.missed();
    // The latency vectors are not protected against a running writer, so the thread must be joined
    // before the report reads them.
    renderer.stop();
    require(!paintLoop.failed(), "painting the screen failed");
    // Also keeps the division by the frame count below from dividing by zero.
    require(frames > 0, "no frame reached the texture in the window");

    // ---- The report ----
    const double perFrame = 1.0 / static_cast<double>(frames);
    std::printf("frames: painted %u, received %llu (%.1f fps), missed %llu; runtime: %s\n",
                paintedInWindow, static_cast<unsigned long long>(frames), frames / window,
                static_cast<unsigned long long>(missed), plugins.ndiRuntimeVersion().c_str());
    std::printf(
        "latency from paint to the begin event: median %.2f ms, p99 %.2f ms; to the end "
        "of the host's copy: median %.2f ms, p99 %.2f ms\n",
        percentile(renderer.latenciesToBegin(), 0.5), percentile(renderer.latenciesToBegin(), 0.99),
        percentile(renderer.latenciesToCopied(), 0.5),
        percentile(renderer.latenciesToCopied(), 0.99));

    // The creation stacks and the allocation stacks are both collected first and resolved in one
    // go; identify() and the list of places below ask for names after that.
    stack_names::Resolver names;
    for (int i = 0; i < after.count; ++i) {
        const thread_census::Creation creation = thread_census::creationOf(after.threads[i].slot);
        names.add(creation.frames, creation.depth);
    }
    const std::vector<thread_census::Site> sites = thread_census::sites();
    for (const auto& site : sites) {
        names.add(site.frames, site.depth);
    }
    names.resolve();

    // One line of the table. The allocations and the CPU are those of the window, not of the
    // thread's whole life.
    struct Row {
        std::string label;
        Identity identity;
        Group group;
        pid_t tid;
        std::string comm;
        uint64_t allocations;
        double cpu;
        int slot;
    };
    std::vector<Row> rows;
    // The render thread, which issues the texture events, is the host's thread the Renderer
    // made.
    for (int i = 0; i < after.count; ++i) {
        const thread_census::ThreadFigures& now = after.threads[i];
        // Null for a thread that began during the window; all it has counted then belongs to the
        // window, and 0 is subtracted. Threads are matched by slot, not by tid.
        const thread_census::ThreadFigures* then = before.find(now.slot);
        Row row;
        row.slot = now.slot;
        row.tid = now.tid;
        row.identity = identify(thread_census::creationOf(now.slot), names);
        row.allocations = now.allocations - (then ? then->allocations : 0);
        row.cpu = now.cpuSeconds - (then ? then->cpuSeconds : 0);
        // An ended thread has no entry under /proc left to read a name from.
        row.comm = now.ended ? std::string("(ended)") : threadNames[now.tid];
        row.group = groupOf(row.identity, now.tid, mainTid, renderer.tid());
        const Identity& id = row.identity;
        // The two known threads are recognised by tid before the creation stack is consulted. The
        // painter is told from the host's other threads by the name of the function that made it.
        if (now.tid == mainTid) {
            row.label = "host main thread: polls GetReceiverData, ReceiveMetadata";
        } else if (now.tid == renderer.tid()) {
            row.label = "host render thread: texture events, the host's copy";
        } else if (id.owner == Owner::Program &&
                   id.function.find("PaintLoop") != std::string::npos) {
            row.label = "host painter: draws the screen through xcb";
        } else if (id.owner == Owner::Library) {
            row.label = id.library + " thread for " + stack_names::ownerName(id.onBehalfOf) + ": " +
                        id.function;
        } else {
            row.label = std::string(stack_names::ownerName(id.owner)) + ": " + id.function;
        }
        // Threads that ended before the window have nothing to show.
        if (then == nullptr || !then->ended) {
            rows.push_back(row);
        }
    }
    // Sorting by group first keeps each group's rows together, so its heading is printed once.
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.group != b.group ? a.group < b.group : a.label < b.label;
    });

    std::printf("\n%-80s %7s %-14s %10s %9s %9s %7s\n", "thread (created by)", "tid", "name",
                "allocs", "per frame", "CPU ms/f", "% core");
    std::map<Group, std::pair<uint64_t, double>> totals;
    Group current = Group::Host;
    // Needed because current starts as a real group: if the first row belonged to Host, comparing
    // alone would leave out its heading.
    bool first = true;
    for (const Row& row : rows) {
        if (first || row.group != current) {
            std::printf("-- %s\n", groupName(row.group));
            current = row.group;
            first = false;
        }
        // Labels are padded and also cut to 80 characters, which keeps the columns aligned. The
        // last column relates CPU to the window: 1.5 s of CPU in 10 s is 15 % of a core.
        std::printf("%-80.80s %7d %-14.14s %10llu %9.2f %9.3f %7.1f\n", row.label.c_str(),
                    static_cast<int>(row.tid), row.comm.c_str(),
                    static_cast<unsigned long long>(row.allocations), row.allocations * perFrame,
                    1000.0 * row.cpu * perFrame, 100.0 * row.cpu / window);
        totals[row.group].first += row.allocations;
        totals[row.group].second += row.cpu;
    }
    // Adds up the rows shown, whereas the CPU of the process comes from the snapshots' own process
    // figure. The two totals have different sources.
    uint64_t processAllocations = 0;
    for (const auto& group : totals) {
        processAllocations += group.second.first;
    }
    const double processCpu = after.processCpuSeconds - before.processCpuSeconds;
    std::printf("\nper frame received, in the window:\n");
    for (const auto& group : totals) {
        std::printf("  %-66s %9.2f allocations %8.3f ms CPU (%5.1f %% of a core)\n",
                    groupName(group.first), group.second.first * perFrame,
                    1000.0 * group.second.second * perFrame, 100.0 * group.second.second / window);
    }
    const double callsCpu = callbackCpu + pollWindowCpu;
    // The HostCallsNdi group is left out because it contains the host's copy; the time measured
    // inside the calls takes its place. A group without rows is created here with zeros, after the
    // loop that prints the groups.
    const double pluginsCpu = totals[Group::Ndi].second + totals[Group::Capture].second + callsCpu;
    std::printf("  %-66s %9s %8.3f ms CPU (%5.1f %% of a core)\n",
                "korvel_NDI's calls on host threads (texture events, receiver polls)", "",
                1000.0 * callsCpu * perFrame, 100.0 * callsCpu / window);
    std::printf("  %-66s %9s %8.3f ms CPU (%5.1f %% of a core)\n",
                "the plug-ins' own work: their threads and these calls", "",
                1000.0 * pluginsCpu * perFrame, 100.0 * pluginsCpu / window);
    // What remains of the process once the plug-ins' share is taken off: 5 s in all with 3.5 s for
    // the plug-ins leaves 1.5 s.
    std::printf("  %-66s %9s %8.3f ms CPU (%5.1f %% of a core)\n",
                "the host's own work: the rest of the process", "",
                1000.0 * (processCpu - pluginsCpu) * perFrame,
                100.0 * (processCpu - pluginsCpu) / window);
    std::printf("  %-66s %9.2f allocations %8.3f ms CPU (%5.1f %% of a core)\n", "whole process",
                processAllocations * perFrame, 1000.0 * processCpu * perFrame,
                100.0 * processCpu / window);
    // Read from the X server's own process and not part of the whole-process line above.
    std::printf("  %-66s %9s %8.3f ms CPU (%5.1f %% of a core)\n",
                "the X server (Xvfb, another process)", "", 1000.0 * xvfbCpu * perFrame,
                100.0 * xvfbCpu / window);

    if (!sites.empty()) {
        // Per thread of ours: each distinct stack with how often it was seen.
        std::printf(
            "\nwhere the plug-ins' and the runtime's threads allocated (first %d per "
            "thread):\n",
            options.sites);
        // Points into rows, which must not be sorted or extended from here on.
        std::map<int, const Row*> bySlot;
        for (const Row& row : rows) {
            bySlot[row.slot] = &row;
        }
        // The key is the slot and the printed text, so allocations whose shown frames agree are
        // counted as one stack, and the entries of a thread follow one another.
        std::map<std::pair<int, std::string>, int> stacks;
        for (const auto& site : sites) {
            // A slot without a row belongs to a thread left out of the table. The host's own
            // threads are skipped, but the main and render threads stay, being in HostCallsNdi.
            const auto it = bySlot.find(site.slot);
            if (it == bySlot.end() || it->second->group == Group::Host) {
                continue;
            }
            std::string text;
            // Frame 0 is the census; the C runtime's frames (operator new, ...) say nothing.
            int shown = 0;
            // The limit of 8 applies to the frames printed; skipped system frames do not use it
            // up.
            for (int i = 1; i < site.depth && shown < 8; ++i) {
                const stack_names::Frame frame = names.frame(site.frames[i]);
                if (frame.owner == Owner::System) {
                    continue;
                }
                text += "    " + frame.library + " " + stack_names::shortFunction(frame.function) +
                        " " + frame.place + "\n";
                ++shown;
            }
            ++stacks[{site.slot, text}];
        }
        int lastSlot = -1;
        for (const auto& entry : stacks) {
            if (entry.first.first != lastSlot) {
                lastSlot = entry.first.first;
                std::printf("  %s [%d]\n", bySlot[lastSlot]->label.c_str(),
                            static_cast<int>(bySlot[lastSlot]->tid));
            }
            std::printf("   %d x\n%s", entry.second, entry.first.second.c_str());
        }
    }
    std::printf("\n");
    std::fflush(stdout);
    return 0;
}

// Runs the sizes one after another, each in a fresh process. A failed run is reported and the next
// size still gets its turn, but the result is 1; if a process cannot be started at all, the rest
// are given up.
int runSizes(const Options& options, char** argv) {
    int failed = 0;
    for (const auto& size : options.sizes) {
        std::vector<std::string> args = {
            argv[0],
            "--child",
            "--sizes=" + std::to_string(size.first) + "x" + std::to_string(size.second),
            "--fps=" + std::to_string(options.fps),
            "--warmup=" + std::to_string(options.warmup),
            "--seconds=" + std::to_string(options.seconds),
            "--sites=" + std::to_string(options.sites)};
        // posix_spawn wants writable pointers ending in a null. They point into args, which must
        // not change until the call is made.
        std::vector<char*> raw;
        for (std::string& arg : args) {
            raw.push_back(arg.data());
        }
        raw.push_back(nullptr);
        pid_t child = -1;
        // Found through the running binary's folder, so it works from any working directory;
        // argv[0] is merely handed on as the child's name.
        const std::string program = programFolder() + "/pipeline_bench";
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, raw.data(), environ) != 0) {
            std::fprintf(stderr, "pipeline_bench: cannot start a run\n");
            return 1;
        }
        int status = 0;
        // Waiting here keeps two sizes from running at once and taking CPU from each other.
        waitpid(child, &status, 0);
        // A child killed by a signal has no exit code, so that case is tested first and counts as
        // a failure too.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            std::fprintf(stderr, "pipeline_bench: the run at %dx%d failed\n", size.first,
                         size.second);
            ++failed;
        }
    }
    return failed == 0 ? 0 : 1;
}

}  // namespace

// Returns 2 for bad options, 1 for a run that failed or cannot be counted, and 0 otherwise. The
// parent reads a child's result from the same codes.
int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parse(argc, argv, options, error)) {
        std::fprintf(stderr, "pipeline_bench: %s\n", error.c_str());
        return 2;
    }
    // Asked before any process or server is started, so a build that cannot count ends at once.
    if (!thread_census::available()) {
        std::fprintf(stderr,
                     "pipeline_bench: allocations cannot be counted in a sanitizer build; run "
                     "the plain build's\n");
        return 1;
    }
    if (!options.child) {
        return runSizes(options, argv);
    }
    // Catching here makes sure the stack is unwound, which ends the servers and the plug-ins'
    // work; it also turns the failure into the exit code the parent looks at.
    try {
        return runOneSize(options);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "pipeline_bench: %s\n", failure.what());
        return 1;
    }
}
