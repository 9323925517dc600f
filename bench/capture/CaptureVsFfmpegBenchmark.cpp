// On one Xvfb 1920x1080 screen that changes every frame: our capture pipeline
// (grab -> Buffer -> queue, taken off the queue by a reader as the sending thread would; no
// receiver is connected, so nothing is sent) against `ffmpeg -f x11grab ... -f rawvideo`,
// which grabs at the rate of its own -framerate (1000 for "uncapped", 60) and writes the raw
// frames to /dev/null. Figures: frames per second uncapped, CPU per frame at 60 fps (ours
// and the X server's), the ratios ours / ffmpeg's, and the latency from a change to its
// commit into the queue.
//
//   capture_vs_ffmpeg [--seconds=N] [google benchmark flags]
//   capture_vs_ffmpeg --changer DISPLAY RATE   (internal: the screen-changing client)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchmarkMain.h"
#include "capture/DesktopCapture.h"
#include "ndi/sending/NDISender.h"
#include "platform/display/x11/X11DisplayBackend.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "tests/support/XvfbServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int Width = 1920;
constexpr int Height = 1080;
// Length of the measured window in seconds, which main may replace before any benchmark runs.
double g_seconds = 5.0;

// The client is whichever program captures: this process or ffmpeg. Zero frames marks a run that
// measured nothing.
struct Figures {
    double fps = 0;
    double clientCpuMsPerFrame = 0;
    double serverCpuMsPerFrame = 0;
    double frames = 0;
};
// Filled by report and read by printRatios, which must use exactly the same names.
std::map<std::string, Figures> g_results;

double cpuSecondsOfSelf() {
    // User and system time of all threads of this process, the benchmark's own reader included.
    // Child processes are not, so the X server and the changer stay out.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time of another process since it started, or 0 if its entry cannot be read. The result moves
// in whole clock ticks, so it suits windows of seconds, not single frames.
double cpuSecondsOfProcess(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The second field is the program name in parentheses, which may itself contain spaces and
    // parentheses, so counting starts after the last one.
    const size_t end = text.rfind(')');
    if (end == std::string::npos) {
        return 0;
    }
    // Skipping ") " lands on the state, which is field 3. Fields 14 and 15 are the user and system
    // ticks: 250 ticks at 100 per second are 2.5 s.
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
            break;
        }
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Starts a program found through PATH and returns its pid, or -1 on failure. The caller has to
// reap the child. Standard input is /dev/null, so the child cannot read from the terminal.
pid_t spawn(std::vector<std::string> args, const char* stdoutPath = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath,
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The pointers refer to the strings in `args`, which live until the call has returned. The
    // list must end with a null pointer.
    std::vector<char*> argv;
    for (std::string& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// The screen-changing client, in its own process so that its CPU is nobody's figure.
// RATE 0 changes the whole screen as fast as the server takes it.
int runChanger(const char* display, int rate) {
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) {
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const xcb_rectangle_t whole{0, 0, static_cast<uint16_t>(Width), static_cast<uint16_t>(Height)};
    // Deadlines are absolute: each is added to the previous one, not to the current time, so a
    // late frame does not shift those after it. At 60 the step is 16666666 ns.
    auto next = Clock::now();
    for (uint32_t frame = 0; !xcb_connection_has_error(c); ++frame) {
        // The multiplier is odd, so the colour repeats only after 2^24 frames and consecutive
        // frames always differ: frame 1 is 0x010305, frame 2 is 0x02060a.
        const uint32_t colour = (frame * 0x010305u) & 0xffffffu;
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
        xcb_poly_fill_rectangle(c, screen->root, gc, 1, &whole);
        // Waiting for a reply makes the server work through the fill first, so requests cannot
        // pile up when there is no rate. A null reply is harmless to free, and the loop condition
        // then sees the broken connection.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (rate > 0) {
            next += std::chrono::nanoseconds(1000000000 / rate);
            std::this_thread::sleep_until(next);
        }
    }
    xcb_disconnect(c);
    return 0;
}

class Changer {
public:
    Changer(const std::string& display, int rate) {
        // Runs this same executable again. The four arguments are what main recognises as the
        // changer mode.
        childPid = spawn({"/proc/self/exe", "--changer", display, std::to_string(rate)});
    }
    ~Changer() {
        // The check matters: after a failed spawn the pid is -1, and kill would take that as every
        // process it may signal. Waiting for the child leaves no zombie behind.
        if (childPid > 0) {
            kill(childPid, SIGTERM);
            waitpid(childPid, nullptr, 0);
        }
    }

private:
    pid_t childPid;
};

// A sender like the plug-in's, unclocked so that only the capture sets the pace.
struct Pipeline {
    Pipeline(const std::string& display)
        : capture(std::make_shared<korvel::display::X11DisplayBackend>(display)) {
        NDIlib_initialize();
        NDISenderSettings settings;
        settings.clockVideo = false;
        VideoDescription description;
        description.width = 1920;
        description.height = 1200;
        description.fourCC = NDIFourCC::BGRX;
        // The capture is set up only if the sender was created, and `ok` needs both.
        ok = sender.createSender("korvel capture bench", settings, description) &&
             capture.setupDuplication(nullptr);
    }
    ~Pipeline() {
        // The capture stops first because it commits into the sender released next. The runtime is
        // shut down after both.
        capture.stop();
        sender.releaseSender();
        NDIlib_destroy();
    }
    // Separate from construction, so that a caller can have its reader running before the first
    // frame is committed.
    void start() { capture.start(&sender); }

    bool ok = false;
    NDISender sender;
    DesktopCapture capture;
};

Figures runOurs(int rate) {
    // Declared in order of dependence: on return the pipeline goes first, then the changer, and
    // last the server both are connected to.
    korvel::test::XvfbServer server(Width, Height);
    Changer changer(server.display(), rate);
    Pipeline pipeline(server.display());
    Figures figures;
    // The zero figures returned here make report mark the benchmark as failed.
    if (!pipeline.ok) {
        return figures;
    }
    // A reader takes the frames off the queue, as the sending thread does (with nothing
    // connected it would send none of them), holding each buffer's lock as it reads it.
    std::atomic<bool> reading{true};
    std::atomic<uint64_t> sent{0};
    const auto queue = pipeline.sender.getBufferQueue();
    std::thread reader([&] {
        while (reading) {
            // The lock is taken inside the read, as the buffer leaves the queue, and must be
            // matched by the unlock below. A null buffer means that the queue was stopped.
            std::shared_ptr<Buffer> buffer =
                queue->read([](const std::shared_ptr<Buffer>& next) { next->lock(); });
            if (!buffer) {
                break;
            }
            // Reads one byte of the frame and keeps the compiler from dropping that read.
            benchmark::DoNotOptimize(static_cast<const uint8_t*>(buffer->getBuffer())[0]);
            buffer->unlock();
            ++sent;
        }
    });
    pipeline.start();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
    // All starting values are taken after the settling time, so start-up work is in none of the
    // figures.
    const uint64_t framesBefore = sent;
    const double cpuBefore = cpuSecondsOfSelf();
    const double serverBefore = cpuSecondsOfProcess(server.pid());
    const auto before = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds));
    const double elapsed = std::chrono::duration<double>(Clock::now() - before).count();
    // Counts frames that the reader took off the queue within the window, not every grab.
    const double frames = static_cast<double>(sent - framesBefore);
    const double cpu = cpuSecondsOfSelf() - cpuBefore;
    const double serverCpu = cpuSecondsOfProcess(server.pid()) - serverBefore;
    // Committing ends first, then the reader is told to finish. Without stopping the queue, the
    // reader could stay blocked in its read and the join would never return.
    pipeline.capture.stop();
    reading = false;
    queue->stop();  // wakes the reader
    reader.join();
    figures.frames = frames;
    figures.fps = frames / elapsed;
    // For example, 300 frames that took 0.6 s of CPU cost 2 ms each.
    figures.clientCpuMsPerFrame = frames > 0 ? cpu * 1000 / frames : 0;
    figures.serverCpuMsPerFrame = frames > 0 ? serverCpu * 1000 / frames : 0;
    return figures;
}

Figures runFfmpeg(int rate) {
    korvel::test::XvfbServer server(Width, Height);
    Changer changer(server.display(), rate);
    // Gives the changer time to connect and start drawing before ffmpeg grabs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char progressPath[] = "/tmp/korvel-ffmpeg-progress-XXXXXX";
    const int fd = mkstemp(progressPath);
    // The descriptor is not needed: mkstemp is used for a unique name, and ffmpeg opens the file
    // by its path.
    if (fd >= 0) {
        close(fd);
    }
    // One second more than the window used for our pipeline. ffmpeg ends by itself after this much
    // capture.
    const double seconds = g_seconds + 1.0;
    const double serverBefore = cpuSecondsOfProcess(server.pid());
    const auto before = Clock::now();
    // The passthrough mode keeps frames as they were grabbed, neither duplicated nor dropped to
    // hold a constant rate, so the reported count is that of real grabs. A rate of 0 becomes 1000,
    // which acts as no practical limit.
    pid_t pid = spawn({"ffmpeg",
                       "-hide_banner",
                       "-loglevel",
                       "error",
                       "-nostats",
                       "-progress",
                       progressPath,
                       "-f",
                       "x11grab",
                       "-draw_mouse",
                       "0",
                       "-framerate",
                       std::to_string(rate > 0 ? rate : 1000),
                       "-video_size",
                       std::to_string(Width) + "x" + std::to_string(Height),
                       "-i",
                       server.display(),
                       "-t",
                       std::to_string(seconds),
                       "-fps_mode",
                       "passthrough",
                       "-f",
                       "rawvideo",
                       "-y",
                       "/dev/null"});
    Figures figures;
    // Nothing was started, so there is nothing to wait for, and only the temporary file has to go.
    if (pid <= 0) {
        std::remove(progressPath);
        return figures;
    }
    int status = 0;
    rusage usage{};
    // A stuck ffmpeg must not stall the run.
    const auto deadline = before + std::chrono::duration<double>(seconds + 15.0);
    // wait4 returns 0 while the child still runs and, once it has ended, fills in the CPU use of
    // that child alone. Polling every 20 ms makes the elapsed time up to about that much too long.
    while (wait4(pid, &status, WNOHANG, &usage) == 0) {
        // With the default 5 seconds, ffmpeg is asked for 6 and killed after 21. The second wait
        // blocks, but only until the killed process is reaped.
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - before).count();
    const double serverCpu = cpuSecondsOfProcess(server.pid()) - serverBefore;
    std::ifstream progress(progressPath);
    std::string line;
    double frames = 0;
    // ffmpeg appends a block of progress again and again, so the last "frame=" line holds the
    // total. The number starts after those 6 characters.
    while (std::getline(progress, line)) {
        if (line.rfind("frame=", 0) == 0) {
            frames = std::atof(line.c_str() + 6);
        }
    }
    std::remove(progressPath);
    const double cpu = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // 360 frames in an elapsed 6.4 s with a capture of 6 s come out as 60 per second, not 56.
    figures.frames = frames;
    // Start-up is in the elapsed time; the frame rate is taken over the capture's own duration.
    figures.fps = frames / std::min(elapsed, seconds);
    figures.clientCpuMsPerFrame = frames > 0 ? cpu * 1000 / frames : 0;
    figures.serverCpuMsPerFrame = frames > 0 ? serverCpu * 1000 / frames : 0;
    return figures;
}

void report(benchmark::State& state, const std::string& name, const Figures& figures) {
    // Stored even when the run failed. A zero from ffmpeg is later printed as n/a.
    g_results[name] = figures;
    state.counters["fps"] = figures.fps;
    state.counters["frames"] = figures.frames;
    state.counters["cpu_ms_per_frame"] = figures.clientCpuMsPerFrame;
    state.counters["xserver_cpu_ms_per_frame"] = figures.serverCpuMsPerFrame;
    // The error is what makes the whole program exit with status 1.
    if (figures.frames == 0) {
        state.SkipWithError("no frames");
    }
}

void BM_OursUncapped(benchmark::State& state) {
    for (auto _ : state) {
        report(state, "ours uncapped", runOurs(0));
    }
}
void BM_FfmpegUncapped(benchmark::State& state) {
    for (auto _ : state) {
        // The screen changes without a limit, and ffmpeg is asked for 1000 frames per second.
        report(state, "ffmpeg uncapped", runFfmpeg(0));
    }
}
void BM_Ours60fps(benchmark::State& state) {
    for (auto _ : state) {
        // The changer's rate is the only cap here, since the pipeline has no rate of its own set.
        report(state, "ours 60 fps", runOurs(60));
    }
}
void BM_Ffmpeg60fps(benchmark::State& state) {
    for (auto _ : state) {
        // Here 60 is both the changer's rate and ffmpeg's -framerate.
        report(state, "ffmpeg 60 fps", runFfmpeg(60));
    }
}

// From sending a full-screen change to the capture thread's commit of the frame
// that shows it (the queue's reader wakes on the commit).
void BM_ChangeToCommitLatency(benchmark::State& state) {
    for (auto _ : state) {
        // No changer runs in this benchmark: the changes come from this thread, so each one's
        // moment and colour are known.
        korvel::test::XvfbServer server(Width, Height);
        Pipeline pipeline(server.display());
        if (!pipeline.ok) {
            state.SkipWithError("no pipeline");
            return;
        }
        pipeline.start();
        xcb_connection_t* c = xcb_connect(server.display().c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, screen->root, 0, nullptr);
        const xcb_rectangle_t whole{0, 0, static_cast<uint16_t>(Width),
                                    static_cast<uint16_t>(Height)};
        // Drain the first full-screen frame.
        pipeline.sender.getReadBuffer();
        std::vector<double> latencies;
        const int samples = 120;
        // Every sample has its own colour: 120 * 0x020406 still fits in 24 bits, so nothing wraps
        // round. Starting at 1 avoids 0, which is black.
        for (int i = 1; i <= samples; ++i) {
            const uint32_t colour = static_cast<uint32_t>(i * 0x020406) & 0xffffff;
            const auto sentAt = Clock::now();
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            xcb_poly_fill_rectangle(c, screen->root, gc, 1, &whole);
            // xcb keeps requests in its own buffer, and without the flush the server might not see
            // the change while the loop below waits for it.
            xcb_flush(c);
            for (;;) {
                // Frames that still show an earlier colour are passed over until the new one
                // arrives. A null frame ends this sample without a latency.
                std::shared_ptr<Buffer> frame = pipeline.sender.getReadBuffer();
                if (!frame) {
                    break;
                }
                uint32_t pixel = 0;
                std::memcpy(&pixel, frame->getBuffer(), 4);
                // The fourth byte of a BGRX pixel carries no colour, so it is masked out of the
                // comparison.
                if ((pixel & 0xffffff) == colour) {
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - sentAt).count());
                    break;
                }
            }
            // A pause between samples keeps one change from running into the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        xcb_disconnect(c);
        std::sort(latencies.begin(), latencies.end());
        // Guards the indexing and the call of back() below, which need at least one element.
        if (latencies.empty()) {
            state.SkipWithError("no frames");
            return;
        }
        // With all 120 samples, the median is element 60 and the 95th percentile element 114 of
        // the sorted list.
        state.counters["median_ms"] = latencies[latencies.size() / 2];
        state.counters["p95_ms"] = latencies[latencies.size() * 95 / 100];
        state.counters["max_ms"] = latencies.back();
        state.counters["samples"] = static_cast<double>(latencies.size());
    }
}

// One iteration each, because every body times its own window. The time the library reports
// includes starting the servers, so the counters hold the figures that matter.
BENCHMARK(BM_OursUncapped)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegUncapped)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Ours60fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Ffmpeg60fps)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_ChangeToCommitLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void printRatios() {
    // The member pointer selects which figure to compare. A benchmark left out by the filter, or a
    // zero divisor, gives n/a; 120 against 100 gives 1.20.
    auto ratio = [](const char* ours, const char* theirs, double Figures::*field) {
        auto a = g_results.find(ours);
        auto b = g_results.find(theirs);
        if (a == g_results.end() || b == g_results.end() || b->second.*field == 0) {
            return std::string("n/a");
        }
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", a->second.*field / (b->second.*field));
        return std::string(text);
    };
    std::printf("\nours / ffmpeg:\n");
    std::printf("  fps uncapped:                 %s (target >= 1)\n",
                ratio("ours uncapped", "ffmpeg uncapped", &Figures::fps).c_str());
    std::printf("  CPU per frame at 60 fps:      %s (target <= 1)\n",
                ratio("ours 60 fps", "ffmpeg 60 fps", &Figures::clientCpuMsPerFrame).c_str());
    std::printf("  X server CPU per frame, 60:   %s\n",
                ratio("ours 60 fps", "ffmpeg 60 fps", &Figures::serverCpuMsPerFrame).c_str());
}

}  // namespace

int main(int argc, char** argv) {
    // Checked before anything else, since the changer is this same program and must not reach the
    // benchmark flags.
    if (argc == 4 && std::strcmp(argv[1], "--changer") == 0) {
        return runChanger(argv[2], std::atoi(argv[3]));
    }
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        // Taken out of the arguments because runBenchmarks ends with an error on a flag the
        // library does not know. The number follows the 10 characters of the prefix.
        if (std::strncmp(argv[i], "--seconds=", 10) == 0) {
            g_seconds = std::atof(argv[i] + 10);
        } else {
            args.push_back(argv[i]);
        }
    }
    const int status = bench::runBenchmarks(static_cast<int>(args.size()), args.data());
    // Printed even after a failure, with n/a where a figure is missing; the exit status remains
    // that of the benchmarks.
    printRatios();
    return status;
}
