/*
 * Sends generated frames through the NDI plug-in, receives them back in the same process and
 * compares the pixels. Setup goes from sender to found source to receiver; then a paced loop sends
 * while the RenderThread callback checks arriving textures and counts in atomics. Afterwards
 * sending and rendering are stopped before the results are written. The exit status is 0 only if
 * at least one frame was checked and none was wrong.
 */
#include "host/LoopbackCommand.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "host/HostLog.h"
#include "host/OutputFolder.h"
#include "host/PngWriter.h"
#include "host/ProgressLine.h"
#include "host/RenderThread.h"
#include "host/SourceList.h"
#include "host/StopSignal.h"
#include "host/TestPattern.h"

namespace host {

namespace {

constexpr const char* SenderName = "korvel loopback";

}  // namespace

int LoopbackCommand::run(const HostOptions& options, const Plugins& plugins) {
    const auto& ndi = plugins.ndi;
    OutputFolder out;
    std::string error;
    // Claimed before NDI starts, so a refused folder needs no teardown. As the first local object
    // with a destructor that matters here, it keeps its lock until after ShutdownNDI.
    if (!out.open(options.outDir, error)) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
        return 1;
    }
    HostLog log(plugins, options, false);
    if (ndi.InitializeNDI() != 0) {
        std::fprintf(stderr, "error: InitializeNDI failed\n");
        return 1;
    }
    // Failure is the preset result. The do block runs once, and a break leads to the shared
    // teardown below, which a return from inside would skip.
    int status = 1;
    SenderHandle sender;
    ReceiverData receiver;
    do {
        if (ndi.CreateSender(SenderName, &sender) != 0) {
            std::fprintf(stderr, "error: cannot create the sender '%s'\n", SenderName);
            break;
        }
        ndi.StartFindingSources(100);
        FoundSource source;
        // NDI lists a source as "MACHINE (sender name)", so the search uses "(korvel loopback)"
        // and need not know the machine's name.
        if (!SourceList(plugins).waitFor(std::string("(") + SenderName + ")", 10, source)) {
            std::fprintf(stderr, "error: the sender '%s' was not found within 10 s\n", SenderName);
            break;
        }
        // Built from pointers into source's strings, so source must stay unchanged while info is
        // in use.
        SourceInfo info{source.name.c_str(), source.urlAddress.c_str()};
        ReceiverSettings settings;
        settings.receiveAudio = false;
        if (ndi.GetOrCreateReceiver(&info, &settings, &receiver) != 0 ||
            ndi.StartReceiving(&receiver) != 0) {
            std::fprintf(stderr, "error: cannot receive '%s'\n", source.name.c_str());
            break;
        }

        const auto width = uint32_t(options.width);
        const auto height = uint32_t(options.height);
        TestPattern pattern(width, height);
        std::atomic<uint64_t> checked{0};
        std::atomic<uint64_t> wrongFrames{0};
        std::atomic<uint64_t> wrongPixels{0};
        // Needs the id filled in by GetOrCreateReceiver. The callback refers to the pattern and
        // counters by reference, so they are declared first and outlive it.
        RenderThread render(plugins, receiver.id,
                            [&](const uint8_t* texels, uint32_t w, uint32_t h, auto) {
                                // A picture of another size counts as wrong but never reaches
                                // mismatches, which is given no size to go by.
                                if (w != width || h != height) {
                                    wrongFrames.fetch_add(1);
                                    return;
                                }
                                // The frame number is read from the picture itself, so a late or
                                // dropped frame is not an error.
                                uint64_t bad = pattern.mismatches(texels, pattern.frameOf(texels));
                                checked.fetch_add(1);
                                if (bad) {
                                    wrongFrames.fetch_add(1);
                                    wrongPixels.fetch_add(bad);
                                }
                            });

        // Two buffers: with asynchronous sending the runtime reads a frame until
        // the next send, so the one being filled is never the one in flight.
        std::vector<uint8_t> buffers[2];
        auto start = std::chrono::steady_clock::now();
        auto interval = std::chrono::duration<double>(1.0 / options.fps);
        auto nextFrame = start;
        ProgressLine progress;
        uint32_t sent = 0;
        uint32_t frame = 0;
        while (std::chrono::steady_clock::now() - start <
                   std::chrono::duration<double>(options.seconds) &&
               !StopSignal::requested()) {
            auto& pixels = buffers[frame % 2];
            pattern.fill(frame, pixels);
            if (ndi.SendFrame(&sender, pixels.data(), width, height, FourCCBGRA) == 0) {
                // Counts accepted frames only, whereas frame advances regardless, so the two may
                // differ.
                ++sent;
            }
            ++frame;
            // The query works on a copy, leaving receiver as it was for DestroyReceiver.
            ReceiverData data = receiver;
            if (ndi.GetReceiverData(&data) == 0) {
                render.setTextureSize(data.width, data.height);
            }
            if (progress.due()) {
                double elapsed =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                progress.print(
                    "loopback: sent %u, received %llu (%.1f fps), checked %llu, wrong %llu", sent,
                    static_cast<unsigned long long>(render.framesReceived()),
                    elapsed > 0 ? render.framesReceived() / elapsed : 0.0,
                    static_cast<unsigned long long>(checked.load()),
                    static_cast<unsigned long long>(wrongFrames.load()));
            }
            // Steps from the previous deadline, not from now, so oversleeping does not add up: at
            // 50 fps frames are due at 20, 40 and 60 ms even if one wakes at 43.
            nextFrame += std::chrono::duration_cast<std::chrono::steady_clock::duration>(interval);
            std::this_thread::sleep_until(nextFrame);
        }
        // The buffers are freed when this block ends, so sending has to be finished first.
        // Rendering stops next, before the counters and the last texture are read for the results.
        ndi.SyncSender(&sender);
        render.stop();
        progress.finish();

        uint32_t texWidth = 0;
        uint32_t texHeight = 0;
        auto texture = render.latestTexture(texWidth, texHeight);
        const double ran =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::string pngPath = out.file("frame.png");
        // Without a texture the picture is skipped and the summary still written; a failed write
        // ends the run before the summary.
        if (!texture.empty() &&
            !PngWriter::writeBgra(pngPath, texture.data(), texWidth, texHeight, error)) {
            std::fprintf(stderr, "error: %s\n", error.c_str());
            break;
        }
        std::ofstream summary(out.file("summary.txt"));
        summary << "loopback " << width << "x" << height << " at " << options.fps << " fps for "
                << ran << " s" << (StopSignal::requested() ? " (stopped by a signal)" : "") << "\n"
                << "frames sent: " << sent << "\nframes received: " << render.framesReceived()
                << "\nframes checked pixel by pixel: " << checked.load()
                << "\nframes with wrong pixels: " << wrongFrames.load()
                << "\nwrong pixels: " << wrongPixels.load() << "\n";
        std::printf("loopback: %u sent, %llu received, %llu checked, %llu wrong; wrote %s\n", sent,
                    static_cast<unsigned long long>(render.framesReceived()),
                    static_cast<unsigned long long>(checked.load()),
                    static_cast<unsigned long long>(wrongFrames.load()), pngPath.c_str());
        // Tested first because a run that checked nothing can also have zero wrong frames.
        if (checked.load() == 0) {
            std::fprintf(stderr, "error: no frame was received\n");
        } else if (wrongFrames.load() == 0) {
            status = 0;
        } else {
            std::fprintf(stderr, "error: %llu received frames had wrong pixels\n",
                         static_cast<unsigned long long>(wrongFrames.load()));
        }
    } while (false);
    // Undoes the setup in reverse order, after the RenderThread has gone out of scope. Early
    // failures come here too, with the handles as they then stand.
    ndi.DestroyReceiver(&receiver);
    ndi.DestroySender(&sender);
    ndi.ShutdownNDI();
    return status;
}

}  // namespace host
