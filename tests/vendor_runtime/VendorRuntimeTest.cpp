// korvel_NDI.dll against the vendor's own NDI runtime (the Windows runtime of SDK 3.5.9 that the
// test command fetches), under Wine, with no stand-in: loaded as the engine loads it, driven
// through its exports and the texture-update events, in the same process and with a second
// one (vendor_runtime_peer). What korvel_NDI sends is seen by a sender of the vendor's own.
//
// Every process here runs inside the private network namespace scripts/vendor-leg.sh made
// (the vendor's runtime multicasts); each test checks that before it loads the runtime, and
// runs in its own process. The faults of Wine 8 that the runtime runs into are worked around in
// this harness only (tests/vendor_runtime/WineWorkarounds.h). Every step that could hang is bounded
// by a watchdog, which ends the process with a "HANG:" line.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Watchdog.h"
#include "tests/vendor_runtime/MonitorRecorder.h"
#include "tests/vendor_runtime/PeerProcess.h"
#include "tests/vendor_runtime/PluginHost.h"
#include "tests/vendor_runtime/StampedPicture.h"
#include "tests/vendor_runtime/VendorRuntime.h"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Layout = StampedPicture::Layout;

// What the vendor's compression keeps of the stamped picture: measured 42-60 dB.
constexpr double MinimumPsnr = 35.0;
// Discovery by multicast takes the vendor's runtime a few seconds.
constexpr auto FindingLimit = 30s;

// A name no other test's source has (all tests share the namespace).
std::string uniqueName(const char* what) {
    return std::string(what) + " " + std::to_string(::GetCurrentProcessId());
}

// What a render thread saw of one receiver.
struct Seen {
    std::mutex lock;
    int frames = 0;
    int unreadable = 0;
    int outOfOrder = 0;
    // Frames whose number is the one just seen: handed out by the runtime twice (3.5.9 did
    // once in about fifteen runs of the leg, "43 after 43"; our receiver hands each frame the
    // runtime gives out once). Not counted as frames, and not as out of order.
    int repeated = 0;
    // The first number that came after one not below it, and that one: "N after M".
    std::string firstOutOfOrder;
    uint32_t lastNumber = 0;
    double worstPsnr = 1000;
    Layout layout = Layout::BGRA;
};

class VendorRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // What a test printed stays when a hang ends the process.
        std::setvbuf(stdout, nullptr, _IONBF, 0);
        const std::string why = VendorRuntime::load();
        ASSERT_TRUE(why.empty()) << "the vendor's runtime cannot be used: " << why;
        WatchdogScope scope(watchdog, "loading and initialising korvel_NDI", 30s);
        const std::string loaded = host.load();
        ASSERT_TRUE(loaded.empty()) << loaded;
        ASSERT_EQ(0, host.InitializeNDI());
        const std::string info = host.GetLibraryInfo();
        ASSERT_NE(info.find(VendorRuntime::functions().version()), std::string::npos)
            << "korvel_NDI bound another runtime: " << info;
        initialized = true;
    }

    void TearDown() override {
        if (HasFailure()) {
            std::string log;
            for (const std::string& line : PluginHost::lines()) {
                log += "\n  " + line;
            }
            std::printf("korvel_NDI's log:%s\n", log.c_str());
        }
        if (initialized) {
            WatchdogScope scope(watchdog, "ShutdownNDI at the end of the test", 30s);
            host.ShutdownNDI();
        }
    }

    // A receiver of the source named "(name)", connected; its data, or id -1.
    NDIReceiverData receiverOf(const std::string& name, const NDIReceiverSettings& settings) {
        NDIReceiverData data;
        EXPECT_EQ(0, host.StartFindingSources(10));
        std::pair<std::string, std::string> source;
        {
            WatchdogScope scope(watchdog, "finding " + name, FindingLimit + 10s);
            source = host.findSource(name, FindingLimit);
        }
        if (source.first.empty()) {
            ADD_FAILURE() << "the source " << name << " was never found";
            return data;
        }
        NDISourceInfo info;
        info.name = source.first.c_str();
        info.urlAddress = source.second.c_str();
        EXPECT_EQ(0, host.GetOrCreateReceiver(&info, &settings, &data));
        EXPECT_EQ(0, host.StartReceiving(&data));
        return data;
    }

    // A render thread that reads every frame it maps against `picture`.
    std::unique_ptr<TextureReader> readInto(const NDIReceiverData& data,
                                            const StampedPicture& picture, Seen* seen) {
        return std::make_unique<TextureReader>(
            host, data, [&picture, seen](const uint8_t* texels, Layout layout) {
                uint32_t number = 0;
                uint32_t sentAt = 0;
                const bool readable = picture.read(texels, layout, &number, &sentAt);
                // The comparison is slow: every eighth frame.
                const double psnr =
                    readable && number % 8 == 0 ? picture.psnr(texels, layout, number) : 1000;
                std::lock_guard<std::mutex> guard(seen->lock);
                seen->layout = layout;
                if (!readable) {
                    ++seen->unreadable;
                    return;
                }
                if (seen->frames > 0 && number == seen->lastNumber) {
                    ++seen->repeated;
                    return;
                }
                if (seen->frames > 0 && number < seen->lastNumber) {
                    if (seen->outOfOrder++ == 0) {
                        seen->firstOutOfOrder =
                            std::to_string(number) + " after " + std::to_string(seen->lastNumber);
                    }
                }
                seen->lastNumber = number;
                ++seen->frames;
                seen->worstPsnr = std::min(seen->worstPsnr, psnr);
            });
    }

    // Sends the picture from a sender of this process at `fps` for `duration`.
    void sendFor(const NDISenderHandle& sender, const StampedPicture& picture, NDIFourCC fourCC,
                 std::chrono::milliseconds duration, uint32_t* number, int fps = 30) {
        std::vector<uint8_t> frames[2];
        const auto interval = std::chrono::microseconds(1000000 / fps);
        const auto end = Clock::now() + duration;
        auto due = Clock::now();
        while (Clock::now() < end) {
            std::vector<uint8_t>& frame = frames[*number % 2];
            picture.paint(*number, 0, &frame);
            host.SendFrame(&sender, frame.data(), picture.width(), picture.height(), fourCC);
            ++*number;
            due += interval;
            std::this_thread::sleep_until(due);
        }
    }

    Watchdog watchdog;
    PluginHost host;
    bool initialized = false;
};

TEST_F(VendorRuntimeTest, IsBoundByItsPathAndCapturesVideoAndMetadataThroughV2) {
    const std::string version = VendorRuntime::functions().version();
    EXPECT_NE(version.find("3.5.9"), std::string::npos) << version;
    const std::string info = host.GetLibraryInfo();
    EXPECT_EQ(info.substr(info.size() - version.size()), version);
    EXPECT_TRUE(PluginHost::logged("Using the NDI runtime " + VendorRuntime::path() + " (" +
                                   version +
                                   "), capturing video and metadata with NDIlib_recv_capture_v2 "
                                   "(it has no NDIlib_recv_capture_v3)"));
    for (const std::string& line : PluginHost::lines()) {
        EXPECT_EQ(line.find("not used"), std::string::npos) << line;
    }
}

TEST_F(VendorRuntimeTest, FindsASenderOfTheSameProcess) {
    const std::string name = uniqueName("same process");
    NDISenderHandle sender;
    ASSERT_EQ(0, host.CreateSender(name.c_str(), &sender));
    ASSERT_EQ(0, host.StartFindingSources(10));
    WatchdogScope scope(watchdog, "finding the sender of this process", FindingLimit + 10s);
    const auto found = host.findSource(name, FindingLimit);
    EXPECT_FALSE(found.first.empty());
    // The vendor's address form: host and port.
    EXPECT_NE(found.second.find(':'), std::string::npos) << found.second;
}

TEST_F(VendorRuntimeTest, FindsAndReceivesASenderOfASecondProcess) {
    const std::string name = uniqueName("second process");
    const StampedPicture picture(1280, 720);
    PeerProcess peer({"send", name, "14", "30", "1280", "720"});
    ASSERT_TRUE(peer.started());
    ASSERT_EQ("ready", peer.waitForLine("ready", 30s)) << peer.output();
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    const NDIReceiverData data = receiverOf(name, settings);
    ASSERT_GE(data.id, 0);
    Seen seen;
    auto reader = readInto(data, picture, &seen);
    bool remoteControl = false;
    {
        // Until 40 frames came, or 10 s of the peer's 14 passed (its 30 fps between two Wine
        // processes under other builds' load has fallen below 10 fps for a while).
        WatchdogScope scope(watchdog, "receiving from the second process", 30s);
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            bool announced = false;
            EXPECT_EQ(0, host.ReceiveMetadata(&data, &announced));
            remoteControl = remoteControl || announced;
            {
                std::lock_guard<std::mutex> guard(seen.lock);
                if (remoteControl && seen.frames >= 40) {
                    break;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        reader->stop();
    }
    std::lock_guard<std::mutex> guard(seen.lock);
    EXPECT_GE(seen.frames, 40) << "frames in 10 s of a sender at 30 fps";
    EXPECT_EQ(0, seen.unreadable);
    EXPECT_EQ(0, seen.outOfOrder) << seen.firstOutOfOrder << " (" << seen.repeated << " repeated)";
    EXPECT_GE(seen.worstPsnr, MinimumPsnr);
    EXPECT_TRUE(remoteControl) << "the peer's connection metadata never arrived";
    EXPECT_EQ(0, host.DestroyReceiver(&data));
    EXPECT_EQ(0, peer.wait(30s)) << peer.output();
}

TEST_F(VendorRuntimeTest, DeliversVideoInEveryColourFormatThroughTheTextureEvents) {
    struct Case {
        const char* what;
        bool alpha;
        NDIColorFormat format;
        Layout expected;
    };
    const Case cases[] = {
        {"BGRX in BGRX_BGRA", false, NDIColorFormat::BGRX_BGRA, Layout::BGRA},
        {"BGRX in UYVY_BGRA", false, NDIColorFormat::UYVY_BGRA, Layout::UYVY},
        {"BGRX in Fastest", false, NDIColorFormat::Fastest, Layout::UYVY},
        {"BGRA in BGRX_BGRA", true, NDIColorFormat::BGRX_BGRA, Layout::BGRA},
        {"BGRA in UYVY_BGRA", true, NDIColorFormat::UYVY_BGRA, Layout::BGRA},
    };
    constexpr size_t Count = std::size(cases);
    const StampedPicture opaque(640, 360, false);
    const StampedPicture withAlpha(640, 360, true);
    // A receiver is one per source (another GetOrCreateReceiver of the same source changes its
    // colour format), so each case has a sender of its own.
    NDISenderHandle senders[Count];
    std::vector<NDIReceiverData> receivers;
    std::vector<std::unique_ptr<Seen>> seen;
    std::vector<std::unique_ptr<TextureReader>> readers;
    for (size_t i = 0; i < Count; ++i) {
        const std::string name = uniqueName("format") + " " + std::to_string(i);
        ASSERT_EQ(0, host.CreateSender(name.c_str(), &senders[i])) << cases[i].what;
    }
    for (size_t i = 0; i < Count; ++i) {
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        settings.colorFormat = cases[i].format;
        receivers.push_back(receiverOf(uniqueName("format") + " " + std::to_string(i), settings));
        ASSERT_GE(receivers.back().id, 0) << cases[i].what;
        seen.push_back(std::make_unique<Seen>());
        readers.push_back(
            readInto(receivers.back(), cases[i].alpha ? withAlpha : opaque, seen.back().get()));
    }
    {
        WatchdogScope scope(watchdog, "sending to every colour format", 60s);
        std::vector<std::thread> sending;
        for (size_t i = 0; i < Count; ++i) {
            sending.emplace_back([&, i] {
                uint32_t number = 0;
                sendFor(senders[i], cases[i].alpha ? withAlpha : opaque,
                        cases[i].alpha ? NDIFourCC::BGRA : NDIFourCC::BGRX, 5s, &number);
            });
        }
        for (std::thread& thread : sending) {
            thread.join();
        }
        for (auto& reader : readers) {
            reader->stop();
        }
    }
    for (size_t i = 0; i < Count; ++i) {
        SCOPED_TRACE(cases[i].what);
        std::lock_guard<std::mutex> guard(seen[i]->lock);
        EXPECT_GE(seen[i]->frames, 30) << "frames in 5 s at 30 fps";
        EXPECT_EQ(cases[i].expected, seen[i]->layout);
        EXPECT_EQ(0, seen[i]->unreadable);
        EXPECT_EQ(0, seen[i]->outOfOrder)
            << seen[i]->firstOutOfOrder << " (" << seen[i]->repeated << " repeated)";
        EXPECT_GE(seen[i]->worstPsnr, MinimumPsnr);
    }
}

TEST_F(VendorRuntimeTest, AudioOfASecondProcessIsReceivedAndPlayed) {
    const std::string name = uniqueName("audio");
    PeerProcess peer({"send", name, "14", "10", "640", "360"});
    ASSERT_TRUE(peer.started());
    ASSERT_EQ("ready", peer.waitForLine("ready", 30s)) << peer.output();
    auto recorder = std::make_unique<MonitorRecorder>();
    ASSERT_TRUE(recorder->ready());
    NDIReceiverSettings settings;
    const NDIReceiverData data = receiverOf(name, settings);
    ASSERT_GE(data.id, 0);
    ASSERT_EQ(0, host.SetReceiverVolume(&data, 1.0f));
    // The tone's level as played: a quarter of full scale at volume 1.
    double amplitude = 0;
    double rms = 0;
    {
        WatchdogScope scope(watchdog, "playing the second process's audio", 30s);
        const auto end = Clock::now() + 10s;
        recorder->take();
        while (Clock::now() < end && amplitude < 8192 * 0.7) {
            std::this_thread::sleep_for(1s);
            const std::vector<int16_t> recorded = recorder->take();
            amplitude = MonitorRecorder::amplitudeAt(recorded, 440.0);
            rms = MonitorRecorder::rms(recorded);
        }
    }
    EXPECT_NEAR(amplitude, 8192, 8192 * 0.3) << "the 440 Hz tone as played";
    // Nothing else: a pure tone's RMS is its amplitude over the square root of 2.
    EXPECT_NEAR(rms, amplitude / std::sqrt(2.0), amplitude * 0.15);
    // Playback stopped before the plug-in ends, which the next test keeps for itself.
    {
        WatchdogScope scope(watchdog, "destroying a receiver that played audio", 15s);
        EXPECT_EQ(0, host.SetReceiverVolume(&data, 0.0f));
        EXPECT_EQ(0, host.DestroyReceiver(&data));
    }
    {
        WatchdogScope scope(watchdog, "closing the recording device", 15s);
        recorder.reset();
    }
    EXPECT_EQ(0, peer.wait(30s)) << peer.output();
}

TEST_F(VendorRuntimeTest, FreeLibraryReturnsAfterReceivedAudioWasPlayed) {
    const std::string name = uniqueName("audio then unload");
    PeerProcess peer({"send", name, "12", "10", "640", "360"});
    ASSERT_TRUE(peer.started());
    ASSERT_EQ("ready", peer.waitForLine("ready", 30s)) << peer.output();
    MonitorRecorder recorder;
    NDIReceiverSettings settings;
    const NDIReceiverData data = receiverOf(name, settings);
    ASSERT_GE(data.id, 0);
    ASSERT_EQ(0, host.SetReceiverVolume(&data, 1.0f));
    double amplitude = 0;
    for (int second = 0; second < 10 && amplitude < 8192 * 0.5; ++second) {
        std::this_thread::sleep_for(1s);
        amplitude = MonitorRecorder::amplitudeAt(recorder.take(), 440.0);
    }
    ASSERT_GT(amplitude, 8192 * 0.5) << "no audio was played";
    std::this_thread::sleep_for(2s);
    {
        WatchdogScope scope(watchdog, "ShutdownNDI after audio playback", 30s);
        ASSERT_EQ(0, host.ShutdownNDI());
        initialized = false;
    }
    const auto before = Clock::now();
    {
        WatchdogScope scope(watchdog, "FreeLibrary after audio playback", 15s);
        ASSERT_TRUE(host.unload()) << host.library().error();
    }
    EXPECT_LT(Clock::now() - before, 1s);
    EXPECT_EQ(0, peer.wait(30s)) << peer.output();
}

TEST_F(VendorRuntimeTest, MetadataGoesBothWaysAndTheVendorsSenderSeesTally) {
    const VendorRuntime::Functions& vendor = VendorRuntime::functions();
    ASSERT_TRUE(vendor.initialize());
    const std::string name = uniqueName("vendor sender");
    NDIlib_send_create_t create;
    create.p_ndi_name = name.c_str();
    create.clock_video = false;
    create.clock_audio = false;
    NDIlib_send_instance_t sender = vendor.sendCreate(&create);
    ASSERT_NE(nullptr, sender);
    std::string announcement = "<korvel_ndi remote_control=\"true\"/>";
    NDIlib_metadata_frame_t connectionMetadata;
    connectionMetadata.p_data = announcement.data();
    vendor.sendAddConnectionMetadata(sender, &connectionMetadata);

    // The vendor's sender, on a thread of its own: frames out, what receivers send it taken in.
    std::atomic<bool> serving{true};
    std::mutex lock;
    NDIlib_tally_t tally;
    bool tallySeen = false;
    std::thread serve([&] {
        const StampedPicture picture(640, 360);
        std::vector<uint8_t> pixels;
        for (uint32_t number = 0; serving; ++number) {
            picture.paint(number, 0, &pixels);
            NDIlib_video_frame_v2_t frame;
            frame.xres = 640;
            frame.yres = 360;
            frame.FourCC = NDIlib_FourCC_video_type_BGRX;
            frame.p_data = pixels.data();
            frame.line_stride_in_bytes = 640 * 4;
            vendor.sendVideo(sender, &frame);
            NDIlib_metadata_frame_t metadata;
            while (vendor.sendCapture(sender, &metadata, 0) == NDIlib_frame_type_metadata) {
                vendor.sendFreeMetadata(sender, &metadata);
            }
            NDIlib_tally_t now;
            if (vendor.sendGetTally(sender, &now, 0)) {
                std::lock_guard<std::mutex> guard(lock);
                tally = now;
                tallySeen = true;
            }
            std::this_thread::sleep_for(33ms);
        }
    });

    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    // 3.5.9 takes "<ndi_hwaccel enabled="true"/>" for itself: measured with its runtime alone,
    // a receiver's NDIlib_recv_send_metadata of it answers true once connected, but the
    // sender's NDIlib_send_capture never hands it out (another text sent the same way comes
    // through), so no sender of this runtime can see the request; it is asked for all the
    // same, on the path a user's receiver takes. Tally is what 3.5.9 shows of the receiver.
    settings.hardwareAcceleration = true;
    const NDIReceiverData data = receiverOf(name, settings);
    bool remoteControl = false;
    bool programSeen = false;
    if (data.id >= 0) {
        EXPECT_EQ(0, host.SetTally(&data, true, false));
        WatchdogScope scope(watchdog, "metadata and tally both ways", 30s);
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end && !(remoteControl && programSeen)) {
            bool announced = false;
            EXPECT_EQ(0, host.ReceiveMetadata(&data, &announced));
            remoteControl = remoteControl || announced;
            std::lock_guard<std::mutex> guard(lock);
            programSeen = tallySeen && tally.on_program && !tally.on_preview;
            std::this_thread::sleep_for(50ms);
        }
    }
    serving = false;
    serve.join();
    EXPECT_TRUE(remoteControl) << "the vendor's sender's connection metadata never arrived";
    EXPECT_TRUE(programSeen) << "the sender never saw the receiver's tally";
    if (data.id >= 0) {
        EXPECT_EQ(0, host.DestroyReceiver(&data));
    }
    WatchdogScope scope(watchdog, "destroying the vendor's sender", 30s);
    vendor.sendDestroy(sender);
    vendor.destroy();
}

TEST_F(VendorRuntimeTest, ReceiversAndSendersAreCreatedAgainAndFramesFlowAgain) {
    const std::string name = uniqueName("again");
    const StampedPicture picture(640, 360);
    NDISenderHandle sender;
    ASSERT_EQ(0, host.CreateSender(name.c_str(), &sender));
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    NDIReceiverData data = receiverOf(name, settings);
    ASSERT_GE(data.id, 0);
    uint32_t number = 0;
    // Waits until the receiver maps frames again (or 15 s passed); their layout.
    const auto framesFlow = [&](const char* step) {
        SCOPED_TRACE(step);
        Seen seen;
        auto reader = readInto(data, picture, &seen);
        WatchdogScope scope(watchdog, step, 40s);
        const auto end = Clock::now() + 15s;
        while (Clock::now() < end) {
            sendFor(sender, picture, NDIFourCC::BGRX, 500ms, &number);
            std::lock_guard<std::mutex> guard(seen.lock);
            if (seen.frames >= 10) {
                break;
            }
        }
        reader->stop();
        std::lock_guard<std::mutex> guard(seen.lock);
        EXPECT_GE(seen.frames, 10);
        EXPECT_EQ(0, seen.unreadable);
        return seen.layout;
    };
    EXPECT_EQ(Layout::BGRA, framesFlow("first connection"));
    // A new colour format makes a new runtime receiver.
    ASSERT_EQ(0, host.SetColorFormat(&data, NDIColorFormat::UYVY_BGRA));
    EXPECT_EQ(Layout::UYVY, framesFlow("after a change of colour format"));
    // The sender goes and comes back under its name: the receiver finds it again.
    ASSERT_EQ(0, host.DestroySender(&sender));
    ASSERT_EQ(0, host.CreateSender(name.c_str(), &sender));
    EXPECT_EQ(Layout::UYVY, framesFlow("after the sender was created again"));
    // A receiver of its own again.
    ASSERT_EQ(0, host.DestroyReceiver(&data));
    settings.colorFormat = NDIColorFormat::BGRX_BGRA;
    data = receiverOf(name, settings);
    ASSERT_GE(data.id, 0);
    EXPECT_EQ(Layout::BGRA, framesFlow("after the receiver was created again"));
}

TEST_F(VendorRuntimeTest, ShutdownNDIEndsEverythingAndInitializeNDIStartsAgain) {
    const std::string name = uniqueName("shut down");
    NDISenderHandle sender;
    ASSERT_EQ(0, host.CreateSender(name.c_str(), &sender));
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    const NDIReceiverData data = receiverOf(name, settings);
    ASSERT_GE(data.id, 0);
    {
        WatchdogScope scope(watchdog, "ShutdownNDI with a finder, a receiver and a sender", 30s);
        ASSERT_EQ(0, host.ShutdownNDI());
    }
    EXPECT_FALSE(host.SenderExists(name.c_str()));
    NDIReceiverData gone = data;
    EXPECT_NE(0, host.GetReceiverData(&gone));
    ASSERT_EQ(0, host.InitializeNDI());
    ASSERT_EQ(0, host.CreateSender(name.c_str(), &sender));
    ASSERT_EQ(0, host.StartFindingSources(10));
    WatchdogScope scope(watchdog, "finding the sender after InitializeNDI again",
                        FindingLimit + 10s);
    EXPECT_FALSE(host.findSource(name, FindingLimit).first.empty());
}

TEST_F(VendorRuntimeTest, FreeLibraryAfterShutdownNDIUnloadsThePlugin) {
    const std::string name = uniqueName("unloaded");
    NDISenderHandle sender;
    ASSERT_EQ(0, host.CreateSender(name.c_str(), &sender));
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    ASSERT_GE(receiverOf(name, settings).id, 0);
    {
        WatchdogScope scope(watchdog, "ShutdownNDI and FreeLibrary", 30s);
        ASSERT_EQ(0, host.ShutdownNDI());
        initialized = false;
        ASSERT_TRUE(host.unload()) << host.library().error();
    }
    EXPECT_FALSE(LoadedLibrary::isLoaded("korvel_NDI.dll"));
}

TEST_F(VendorRuntimeTest, FreeLibraryWithoutShutdownNDIReturnsAtOnce) {
    const std::string name = uniqueName("left running");
    NDISenderHandle sender;
    ASSERT_EQ(0, host.CreateSender(name.c_str(), &sender));
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    ASSERT_GE(receiverOf(name, settings).id, 0);
    initialized = false;
    const auto before = Clock::now();
    {
        WatchdogScope scope(watchdog, "FreeLibrary while NDI runs", 15s);
        ASSERT_TRUE(host.unload()) << host.library().error();
    }
    EXPECT_LT(Clock::now() - before, 1s);
    // The process then ends with NDI still running, as the next test checks from outside.
}

TEST_F(VendorRuntimeTest, AProcessThatExitsWithoutShutdownNDIEnds) {
    PeerProcess peer({"exit-without-shutdown", uniqueName("exit")});
    ASSERT_TRUE(peer.started());
    EXPECT_EQ(0, peer.wait(60s)) << "it hung at exit or failed:\n" << peer.output();
    EXPECT_NE(peer.output().find("leaving"), std::string::npos) << peer.output();
}

}  // namespace
}  // namespace korvel::test
