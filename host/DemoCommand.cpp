/*
 * Runs the whole chain from screen and sound to a received picture, and measures it. Private Xvfb
 * and PulseAudio servers are started unless the options name others; then a painter and a tone
 * feed the capture, whose sender is found and received again within this process. Each painted
 * frame carries a number in the picture, from which the render callback works out latency and
 * gaps. At the end the frame, the sound and a summary are written to the output folder. The
 * environment must name the servers before the capture starts, and the servers must outlive their
 * clients.
 */
#include "host/DemoCommand.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "host/ChildProcess.h"
#include "host/HostLog.h"
#include "host/LevelMeter.h"
#include "host/OutputFolder.h"
#include "host/PaintLoop.h"
#include "host/PngWriter.h"
#include "host/ProgressLine.h"
#include "host/RenderThread.h"
#include "host/ScreenPainter.h"
#include "host/SourceList.h"
#include "host/StopSignal.h"
#include "host/TonePlayer.h"

namespace host {

namespace {

// Ties both ends together: the capture creates its sender under this name, and the receiving side
// searches for it.
constexpr const char* SenderName = "korvel demo";
using Clock = std::chrono::steady_clock;

#pragma pack(push, 1)
// Packed because the compiler would otherwise pad the record from 18 to 20 bytes to align its
// 32-bit fields.
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    // Equals samplesPerSec times blockAlign: run() uses two 16-bit channels, so 4 bytes per block
    // and 48000 * 4 = 192000.
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormat) == 18, "the 18-byte wave format record");

// The servers and their private folder; stopped in reverse order of start.
struct PrivateServers {
    // Stays empty until the folder has been created, which tells the destructor whether there is
    // anything to remove.
    std::string folder;
    ChildProcess xvfb;
    ChildProcess pulse;
    // Borrowed from run(); it must be set before a server is started, as a failed start calls
    // keptLog().
    const OutputFolder* out = nullptr;

    // A server's log, copied into the output folder: the private folder goes at the end.
    std::string keptLog(const std::string& name) const {
        // The error code form does not throw: a log that cannot be copied only changes the text of
        // the message.
        std::error_code failed;
        std::filesystem::copy_file(folder + "/" + name, out->file(name),
                                   std::filesystem::copy_options::overwrite_existing, failed);
        return failed ? std::string("no log") : out->file(name);
    }

    // The folder is removed last because the running servers have their logs and the socket in it.
    ~PrivateServers() {
        pulse.stop();
        xvfb.stop();
        if (!folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    }
};

// Xvfb picks a free display number itself and writes it, ended by a newline, to the pipe named by
// -displayfd. Reading "99" and the newline gives the display ":99". The number also serves as the
// sign that the server is ready.
bool startXvfb(PrivateServers& servers, const HostOptions& options, std::string& display,
               std::string& error) {
    int fds[2];
    if (pipe(fds) != 0) {
        error = "cannot create a pipe for Xvfb";
        return false;
    }
    std::string size = std::to_string(options.width) + "x" + std::to_string(options.height) + "x24";
    bool started = servers.xvfb.start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                       size, "-nolisten", "tcp", "-noreset"},
                                      {}, fds[1], servers.folder + "/xvfb.log", error);
    // With the host's copy of the write end closed, an Xvfb that exits early gives end of file at
    // once; otherwise the loop would wait out its ten seconds.
    close(fds[1]);
    std::string number;
    if (started) {
        pollfd p{fds[0], POLLIN, 0};
        auto deadline = Clock::now() + std::chrono::seconds(10);
        char c = 0;
        // The 100 ms poll limit lets the loop notice a stop signal or the deadline while Xvfb is
        // silent.
        while (Clock::now() < deadline && !StopSignal::requested() && poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
    }
    close(fds[0]);
    if (!started || number.empty()) {
        // A stop signal is reported first, so that an interrupted start is not blamed on the
        // server; an error already set by start() is kept.
        if (StopSignal::requested())
            error = "stopped by a signal while Xvfb started";
        else if (error.empty())
            error = "Xvfb did not start (is the xvfb package installed? see " +
                    servers.keptLog("xvfb.log") + ")";
        return false;
    }
    display = ":" + number;
    return true;
}

// Writes a start script with two null sinks, "vsink" to be captured and "playback" for the
// received sound, and runs PulseAudio on it. HOME and XDG_RUNTIME_DIR point into the private
// folder, which keeps the server apart from the user's own configuration and runtime files.
bool startPulse(PrivateServers& servers, std::string& server, std::string& error) {
    const std::string& r = servers.folder;
    mkdir((r + "/xdg").c_str(), 0700);
    mkdir((r + "/home").c_str(), 0700);
    std::ofstream script(r + "/demo.pa");
    script
        << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << r << "/native\n"
        << "load-module module-null-sink sink_name=vsink rate=48000 channels=2 format=float32le\n"
        << "load-module module-null-sink sink_name=playback rate=48000 channels=2 "
           "format=float32le\n"
        << "set-default-sink vsink\n"
        << "set-default-source vsink.monitor\n";
    // Closed before the server starts, so that the whole script is on disk when it is read.
    script.close();
    if (!servers.pulse.start(
            {"pulseaudio", "-n", "-F", r + "/demo.pa", "--daemonize=no", "--exit-idle-time=-1",
             "--disallow-exit", "--realtime=no", "--high-priority=no"},
            {"HOME=" + r + "/home", "XDG_RUNTIME_DIR=" + r + "/xdg"}, -1, r + "/pulse.log",
            error)) {
        return false;
    }
    auto deadline = Clock::now() + std::chrono::seconds(10);
    // The socket file appearing is the sign that the server is ready.
    struct stat info {};
    while (stat((r + "/native").c_str(), &info) != 0) {
        if (StopSignal::requested()) {
            error = "stopped by a signal while the PulseAudio server started";
            return false;
        }
        // Checking running() ends the wait early when the program is not installed or has exited.
        if (Clock::now() > deadline || !servers.pulse.running()) {
            error = "the PulseAudio server did not start (is pulseaudio installed? see " +
                    servers.keptLog("pulse.log") + ")";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server = "unix:" + r + "/native";
    return true;
}

// Counts the painted frames that were not received, from the frame numbers that were: a
// frame captured in the middle of a paint carries the number before, and counts once.
class FrameGaps {
public:
    // Numbers that do not rise are ignored, so a frame received twice counts once. After 5, 6, 6,
    // 9 the count is 3, the span 5 and the missed frames 2.
    void received(uint32_t frame) {
        if (count == 0) {
            first = frame;
        } else if (frame <= last) {
            return;
        }
        last = frame;
        ++count;
    }
    // Both ends count, hence the one added; it is added in 64 bits, so a full 32-bit range does
    // not wrap to 0.
    uint64_t span() const { return count == 0 ? 0 : uint64_t(last - first) + 1; }
    uint64_t missed() const { return span() - count; }

private:
    uint32_t first = 0;
    uint32_t last = 0;
    uint64_t count = 0;
};

// Takes a copy, so sorting leaves the caller's order alone. With an even count the upper middle
// value is returned: 1, 2, 3, 4 gives 3. No values give 0.
double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

// Returns 0 only when a received frame has been written as a PNG, otherwise 1.
int DemoCommand::run(const HostOptions& options, const Plugins& plugins) {
    const auto& ndi = plugins.ndi;
    const auto& capture = plugins.capture;
    std::error_code fsError;
    std::string error;
    OutputFolder out;
    if (!out.open(options.outDir, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    const std::string& outDir = out.path();

    // Declared before the meters, the tone and the painter, so it is destroyed after them: on
    // every return the servers outlast the objects connected to them.
    PrivateServers servers;
    servers.out = &out;
    // The servers' sockets, scripts and logs live in a private folder under $TMPDIR.
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-demo-XXXXXX";
    // mkdtemp replaces the six X characters in the string itself, so `folder` holds the real name
    // afterwards.
    if (!mkdtemp(folder.data())) {
        std::fprintf(stderr, "error: cannot create a private folder in %s\n",
                     tmp && *tmp ? tmp : "/tmp");
        return 1;
    }
    servers.folder = folder;

    std::string display = options.display;
    if (display.empty() && !startXvfb(servers, options, display, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    // The capture is not handed a display name below; the environment names it for code that opens
    // the default display.
    setenv("DISPLAY", display.c_str(), 1);
    std::string soundServer = options.pulseServer;
    if (soundServer.empty() && !startPulse(servers, soundServer, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    setenv("PULSE_SERVER", soundServer.c_str(), 1);

    // The tone plays into the captured sink. With a private server the received
    // audio plays into a second sink (played into the captured one it would be
    // captured and sent again), whose monitor the meter reads. The captured sink
    // gets a low-latency recorder too, which keeps the null sink from rendering
    // seconds ahead of its recorders.
    const bool privateSound = options.pulseServer.empty();
    if (privateSound) {
        // libpulse sends streams that name no sink to this one.
        setenv("PULSE_SINK", "playback", 1);
    }
    LevelMeter captured;
    LevelMeter meter;
    TonePlayer tone;
    // The first failure skips the remaining starts and leaves its reason in `error`. On a sound
    // server given by the options, both meters read the default sink's monitor.
    if (!captured.start(privateSound ? "vsink.monitor" : "@DEFAULT_MONITOR@", error) ||
        !meter.start(privateSound ? "playback.monitor" : "@DEFAULT_MONITOR@", error) ||
        !tone.start(privateSound ? "vsink" : "", 440.0, 0.25, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    ScreenPainter painter;
    if (!painter.open(display, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    PaintLoop paintLoop(painter, options.fps);
    // Called before the totals are read and again in the common cleanup, so stopping the loop
    // twice must do no harm.
    auto stopPainting = [&] { paintLoop.stop(); };

    HostLog log(plugins, options, true);
    int status = 1;
    // Lives outside the block below because the cleanup passes it to DestroyReceiver even when the
    // run ended before a receiver was made.
    ReceiverData receiver;
    // Runs once; each break jumps to the cleanup after it with `status` still 1.
    do {
        capture.Initialize();
        if (capture.EnableCapture(SenderName, nullptr, options.fps) != 0) {
            std::fprintf(stderr, "error: korvel_Capture could not start capturing %s\n",
                         display.c_str());
            break;
        }
        SenderHandle sender;
        void* senderObject = nullptr;
        if (ndi.GetOrCreateSender(SenderName, &sender) != 0 ||
            ndi.GetSender(&sender, &senderObject) != 0) {
            std::fprintf(stderr, "error: the capture sender '%s' does not exist\n", SenderName);
            break;
        }
        // The WAV capture opens its file in the current folder, while the
        // sender's audio is still off.
        WaveFormat format{1, 2, 48000, 48000 * 4, 4, 16, 0};
        // The current folder belongs to the whole process, so it is remembered and restored right
        // after the call. Failing to return ends the run, since later relative paths would point
        // elsewhere.
        std::string here = std::filesystem::current_path(fsError).string();
        if (chdir(outDir.c_str()) == 0) {
            plugins.captureAudioToFile(senderObject, &format);
            if (chdir(here.c_str()) != 0) {
                std::fprintf(stderr, "error: cannot return to %s\n", here.c_str());
                break;
            }
        }
        // Only a warning: the picture, the latency and the summary do not need the sound.
        if (capture.EnableAudio(true) != 0) {
            std::fprintf(stderr, "warning: korvel_Capture could not capture the system sound\n");
        }

        ndi.StartFindingSources(100);
        FoundSource source;
        // NDI names a source as the machine followed by the sender's name in brackets, hence the
        // brackets in the text searched for.
        if (!SourceList(plugins).waitFor(std::string("(") + SenderName + ")", 10, source)) {
            if (!StopSignal::requested())
                std::fprintf(stderr, "error: the source '%s' was not found within 10 s\n",
                             SenderName);
            break;
        }
        // Holds pointers into the strings of `source`, which must stay unchanged while `info` is
        // used.
        SourceInfo info{source.name.c_str(), source.urlAddress.c_str()};
        ReceiverSettings settings;
        if (ndi.GetOrCreateReceiver(&info, &settings, &receiver) != 0 ||
            ndi.StartReceiving(&receiver) != 0) {
            std::fprintf(stderr, "error: cannot receive '%s'\n", source.name.c_str());
            break;
        }
        ndi.SetReceiverVolume(&receiver, options.volume);

        // Guards both latency lists and `gaps`, which the render callback fills while the loop
        // below reads. They are declared before `render`, so they are still there when it is
        // destroyed.
        std::mutex latencyLock;
        std::vector<double> latencies;
        // Emptied now and then for the progress line, while `latencies` keeps every value for the
        // summary.
        std::vector<double> recentLatencies;
        // Painted frames between the first and the last one received that never arrived.
        FrameGaps gaps;
        RenderThread render(
            plugins, receiver.id,
            [&](const uint8_t* texels, uint32_t w, uint32_t h, Clock::time_point arrival) {
                uint32_t frame = 0;
                Clock::time_point paintedAt;
                // A picture without a readable marker, or with a number the paint loop has no time
                // for, is left out of the latency and gap figures; framesReceived() is a separate
                // count.
                if (ScreenPainter::decodeMarker(texels, w, h, frame) &&
                    paintLoop.paintedAt(frame, paintedAt)) {
                    double ms =
                        std::chrono::duration<double, std::milli>(arrival - paintedAt).count();
                    std::lock_guard<std::mutex> lock(latencyLock);
                    latencies.push_back(ms);
                    recentLatencies.push_back(ms);
                    gaps.received(frame);
                }
            });

        auto start = Clock::now();
        ProgressLine progress;
        uint64_t lastFrames = 0;
        auto lastTime = start;
        double fps = 0;
        // Counts the processor time of all threads in this process; the private servers are
        // processes of their own and are not in it.
        clock_t cpuStart = std::clock();
        while (Clock::now() - start < std::chrono::duration<double>(options.seconds) &&
               !StopSignal::requested()) {
            // The query fills a copy, so `receiver` stays as it was created for the cleanup. The
            // size is passed on at each turn, so the texture follows a source that changes size.
            ReceiverData data = receiver;
            if (ndi.GetReceiverData(&data) == 0) {
                render.setTextureSize(data.width, data.height);
            }
            if (progress.due()) {
                auto now = Clock::now();
                double span = std::chrono::duration<double>(now - lastTime).count();
                uint64_t frames = render.framesReceived();
                // The rate is renewed only after more than half a second, and the last one is
                // shown until then: 30 frames in 0.6 s give 50 fps.
                if (span > 0.5) {
                    fps = double(frames - lastFrames) / span;
                    lastFrames = frames;
                    lastTime = now;
                }
                double recent = 0;
                {
                    std::lock_guard<std::mutex> lock(latencyLock);
                    recent = median(recentLatencies);
                    // Starting afresh after more than 120 values keeps the shown median close to
                    // the present, so an early slow phase does not linger in it.
                    if (recentLatencies.size() > 120)
                        recentLatencies.clear();
                }
                progress.print(
                    "demo: %ux%u, frames received %llu, %.1f fps, latency %.1f ms, audio played "
                    "%.1f dBFS",
                    data.width, data.height, static_cast<unsigned long long>(frames), fps, recent,
                    double(meter.levelDb()));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        double cpuSeconds = double(std::clock() - cpuStart) / CLOCKS_PER_SEC;
        double wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        progress.finish();
        // Painting ends before the totals are read, so the painted count is the same in each line
        // of the summary.
        stopPainting();
        capture.EnableAudio(false);  // finishes the WAV file
        // Stopped before the latest texture and the counts are taken, so that they describe the
        // same moment.
        render.stop();

        std::string wavPath = outDir + "/audio.wav";
        // The capture chooses its own file name. A failed rename goes into fsError instead of
        // throwing, so a run without sound still gets its summary.
        std::filesystem::rename(outDir + "/Pantoga_AudioCapture.wav", wavPath, fsError);
        uint32_t texWidth = 0, texHeight = 0;
        auto texture = render.latestTexture(texWidth, texHeight);
        std::string pngPath = outDir + "/frame.png";
        // An empty texture means that no picture arrived; the writer is not called then and
        // `error` gets no text from it.
        bool png = !texture.empty() &&
                   PngWriter::writeBgra(pngPath, texture.data(), texWidth, texHeight, error);
        double latencyMedian = 0;
        size_t latencyCount = 0;
        uint64_t paintedWhileReceiving = 0;
        uint64_t missed = 0;
        {
            std::lock_guard<std::mutex> lock(latencyLock);
            latencyMedian = median(latencies);
            latencyCount = latencies.size();
            paintedWhileReceiving = gaps.span();
            missed = gaps.missed();
        }
        // Both rates use the time measured around the loop, not the seconds asked for, so a run
        // cut short by a signal still gives true rates.
        double sentFps = paintLoop.painted() / wallSeconds;
        double receivedFps = render.framesReceived() / wallSeconds;
        std::ofstream summary(outDir + "/summary.txt");
        summary << "demo: display " << display << " " << texWidth << "x" << texHeight << ", "
                << options.fps << " fps asked, " << wallSeconds << " s"
                << (StopSignal::requested() ? " (stopped by a signal)" : "") << "\n"
                << "frames painted: " << paintLoop.painted() << " (" << sentFps << " fps)\n"
                << "frames received: " << render.framesReceived() << " (" << receivedFps
                << " fps)\n"
                << "frames missed: " << missed << " of the " << paintedWhileReceiving
                << " painted from the first received to the last\n"
                << "latency screen change to texture, median of " << latencyCount << ": "
                << latencyMedian << " ms\n"
                << "process CPU: " << 100.0 * cpuSeconds / wallSeconds << " % of one core\n"
                << "NDI runtime: " << plugins.ndiRuntimeVersion() << "\n"
                << "frame: " << (png ? pngPath : std::string("none")) << "\n"
                << "audio: " << (std::filesystem::exists(wavPath) ? wavPath : std::string("none"))
                << "\n";
        // Closing flushes the text, so that reading the file back prints what was really written.
        summary.close();
        std::ifstream again(outDir + "/summary.txt");
        std::printf("%s", std::string(std::istreambuf_iterator<char>(again), {}).c_str());
        if (!png) {
            std::fprintf(stderr, "error: no frame was received%s%s\n", error.empty() ? "" : ": ",
                         error.c_str());
        } else {
            status = 0;
        }
    } while (false);
    // Reached from every break as well as from a full run: painting stops first, then the receiver
    // goes, and the capture that feeds it last.
    stopPainting();
    ndi.DestroyReceiver(&receiver);
    capture.DisableCapture();
    capture.Shutdown();
    return status;
}

}  // namespace host
