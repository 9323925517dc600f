// CaptureImplementation over the scripted display and loopback layers, with
// the real korvel_NDI behind it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "capture/CaptureImplementation.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/audio_capture/scripted/ScriptedLoopbackBackend.h"
#include "platform/display/scripted/ScriptedDisplay.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/os/Com.h"
#include "tests/capture/audio/CaptureProbes.h"

using korvel::audio_capture::ScriptedLoopbackBackend;
using korvel::display::ScriptedDisplay;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::test::CombinedLog;

namespace {

// Runs CaptureImplementation directly on fakes whose calls can be counted, failed or fed with
// data, while its senders are made by the real NDI layer. An effect can so be seen from several
// sides: the handle the capture holds, the sender found for a handle or name, the runtime's own
// view, and the log. The usual order is initialize, enableCapture, then enableAudioCapture;
// disableSending ends the sender and shutDown ends NDI as well. Capturing runs on threads of its
// own, so tests wait for a call count or a log line, for at most these 5000 milliseconds.
constexpr int Timeout = 5000;

// Compared as a whole string, so the runs of 14 spaces between the attributes count as much as the
// values.
std::string expectedMetadata() {
    const std::string gap(14, ' ');
    return "<korvel_ndi name=\"korvel Capture\"" + gap + "manufacturer=\"korvel GmbH\"" + gap +
           "version=\"1.000.000\"" + gap + "remote_control=\"true\" />";
}

// Asks the runtime by name and needs no handle, so it also answers for a sender whose creation
// failed.
bool senderAlive(const std::string& name) {
    ndi_runtime_test::SenderInfo info;
    return ndi_runtime_test::findSender(name, &info);
}

// Makes a thrown message comparable in one expression. Anything not derived from std::exception is
// not caught here and goes on to the test framework.
template <typename Call>
std::string exceptionText(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

class CaptureImplementationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test keeps its own shared pointers to both fakes, to script them and read their
        // counts while the capture uses them.
        display = std::make_shared<ScriptedDisplay>();
        audio = std::make_shared<ScriptedLoopbackBackend>();
        capture = std::make_unique<CaptureImplementation>(display, audio);
    }
    void TearDown() override {
        // The capture goes first, while NDI is still up. ShutdownNDI then ends the senders a test
        // created itself and left behind.
        capture.reset();
        ShutdownNDI();
    }

    // Looks up the sender behind the capture's current handle; null when the handle names none, as
    // with id -1. The pointer is borrowed: fetch it again after enableCapture, which can replace
    // the sender.
    NDISender* pluginSender() {
        NDISender* sender = nullptr;
        NDISenderHandle handle = capture->getSenderHandle();
        return GetSender(&handle, &sender) == 0 ? sender : nullptr;
    }

    CombinedLog log;
    std::shared_ptr<ScriptedDisplay> display;
    std::shared_ptr<ScriptedLoopbackBackend> audio;
    std::unique_ptr<CaptureImplementation> capture;
};

}  // namespace

TEST_F(CaptureImplementationTest, EnableCapturePublishesTheDisplayUnderItsMetadataElement) {
    ASSERT_TRUE(capture->initialize());
    ASSERT_TRUE(capture->isInitialized());
    capture->enableCapture("core capture", nullptr, 30);

    ndi_runtime_test::SenderInfo info;
    ASSERT_TRUE(ndi_runtime_test::findSender("core capture", &info));
    EXPECT_EQ(info.connectionMetadata, std::vector<std::string>({expectedMetadata()}));
    EXPECT_TRUE(info.clockVideo);

    NDISender* sender = pluginSender();
    ASSERT_NE(sender, nullptr);
    EXPECT_EQ(sender->getId(), capture->getSenderHandle().id);
    EXPECT_TRUE(sender->isSendingEnabled());
    EXPECT_FLOAT_EQ(sender->getFrameRate(), 30.0f);
    const NDISenderSettings& settings = sender->getSettings();
    EXPECT_TRUE(settings.async && settings.progressive && settings.clockVideo);
    // No frame has been pushed, so the pixel format must be set by enableCapture itself and not by
    // the first frame.
    EXPECT_EQ(sender->getVideoDescription().fourCC, NDIFourCC::BGRX);

    // The display capture thread runs: it asks the duplication for frames.
    EXPECT_TRUE(display->waitFor("acquireNextFrame", 1, std::chrono::milliseconds(Timeout)));
}

TEST_F(CaptureImplementationTest, EnableCaptureTwiceWithOneNameReplacesTheSender) {
    capture->initialize();
    capture->enableCapture("same name", nullptr, 60);
    const int first = capture->getSenderHandle().id;
    capture->enableCapture("same name", nullptr, 60);
    const int second = capture->getSenderHandle().id;
    // Ids grow and the old one is not handed to the replacement, so a stale handle fails in
    // GetSender instead of reaching the new sender of the same name.
    EXPECT_GT(second, first);
    NDISenderHandle old{first};
    NDISender* stale = nullptr;
    EXPECT_EQ(GetSender(&old, &stale), 1);
    EXPECT_TRUE(SenderExists("same name"));
}

TEST_F(CaptureImplementationTest, FailuresOfEnableCaptureCarryTheirTexts) {
    EXPECT_EQ(exceptionText([&] { capture->enableCapture("early", nullptr, 60); }),
              "Pantoga not initialized");

    capture->initialize();
    capture->enableCapture("first", nullptr, 60);
    const int first = capture->getSenderHandle().id;

    // A name the host uses already: the previous sender is gone, both captures stopped.
    NDISenderHandle hostHandle;
    ASSERT_EQ(CreateSender("taken", &hostHandle), 0);
    EXPECT_EQ(exceptionText([&] { capture->enableCapture("taken", nullptr, 60); }),
              "Failed to create NDI sender");
    EXPECT_EQ(capture->getSenderHandle().id, -1);
    EXPECT_FALSE(senderAlive("first"));

    // No display to make a device for: the sender made before stays.
    capture->enableCapture("second", nullptr, 60);
    const int second = capture->getSenderHandle().id;
    EXPECT_GT(second, first);
    auto failing = std::make_shared<ScriptedDisplay>();
    failing->setListResult({korvel::display::DisplayError::NoDisplay, E_FAIL});
    CaptureImplementation noDevice(failing, std::make_shared<ScriptedLoopbackBackend>());
    noDevice.initialize();
    EXPECT_EQ(exceptionText([&] { noDevice.enableCapture("never", nullptr, 60); }),
              "Failed to create D3DDevice for selected display");
    EXPECT_FALSE(senderAlive("never"));
    EXPECT_TRUE(senderAlive("second"));
    DestroySender(&hostHandle);
}

TEST_F(CaptureImplementationTest, AudioNeedsASenderAndInitialisesNdiOnDemand) {
    EXPECT_FALSE(capture->isInitialized());
    // The call fails for want of a sender, yet it has initialised NDI on the way and holds one
    // reference.
    EXPECT_FALSE(capture->enableAudioCapture(true));
    EXPECT_TRUE(capture->isInitialized());
    EXPECT_EQ(ndi_runtime_test::libraryState().references, 1);
    EXPECT_TRUE(
        CombinedLog::contains(Error, "Failed to enable audio capture: NDI sender not created"));
    // Cleared so that the next check can only be met by the second call's line.
    CombinedLog::clear();
    EXPECT_FALSE(capture->enableAudioCapture(false));
    EXPECT_TRUE(
        CombinedLog::contains(Error, "Failed to enable audio capture: NDI sender not created"));

    NDISenderHandle gone;
    // An id no sender has. The text differs from the one above: "not created" means the capture
    // has no sender of its own, "not available" that the given handle leads to none.
    gone.id = 4711;
    EXPECT_FALSE(capture->enableAudioCapture(gone, true));
    EXPECT_TRUE(
        CombinedLog::contains(Error, "Failed to enable audio capture: NDI sender not available"));
    // An empty journal shows that the sender is checked before the audio device is touched.
    EXPECT_TRUE(audio->journal().empty());
}

TEST_F(CaptureImplementationTest, AudioOffLeavesTheDisplayCaptureRunning) {
    capture->initialize();
    capture->enableCapture("audio and video", nullptr, 60);
    ASSERT_TRUE(capture->enableAudioCapture(true));
    NDISender* sender = pluginSender();
    ASSERT_NE(sender, nullptr);
    EXPECT_TRUE(sender->isAudioEnabled());
    // The line may come after enableAudioCapture has returned, so it is waited for.
    ASSERT_TRUE(CombinedLog::waitFor("Starting audio capturing (", Timeout));

    EXPECT_TRUE(capture->enableAudioCapture(false));
    // No wait here: the audio capture must have stopped by the time the call returns.
    EXPECT_TRUE(CombinedLog::contains("Stopped audio capturing ("));
    EXPECT_FALSE(sender->isAudioEnabled());
    EXPECT_TRUE(sender->isSendingEnabled());
    // Counted after audio has stopped, so one further call proves the display thread is still
    // going. With 7 calls so far, the wait is for the 8th.
    const int before = display->count("acquireNextFrame");
    EXPECT_TRUE(
        display->waitFor("acquireNextFrame", before + 1, std::chrono::milliseconds(Timeout)));
}

TEST_F(CaptureImplementationTest, AudioForAHostSenderMakesItThePluginsOwn) {
    capture->initialize();
    NDISenderHandle host;
    ASSERT_EQ(CreateSender("host sender", &host), 0);
    ASSERT_TRUE(capture->enableAudioCapture(host, true));
    EXPECT_EQ(capture->getSenderHandle().id, host.id);
    NDISender* sender = nullptr;
    ASSERT_EQ(GetSender(&host, &sender), 0);
    EXPECT_TRUE(sender->isAudioEnabled());

    // Ends the adopted sender although the host created it, but leaves NDI initialised, unlike
    // shutDown.
    capture->disableSending();
    EXPECT_FALSE(SenderExists("host sender"));
    EXPECT_EQ(capture->getSenderHandle().id, -1);
    EXPECT_TRUE(capture->isInitialized());
}

TEST_F(CaptureImplementationTest, SetFpsChangesTheSendersRate) {
    capture->initialize();
    capture->setFps(30);
    EXPECT_TRUE(
        CombinedLog::contains(Error, "Failed to set framerate to 30: NDI sender not available"));

    // Starts at 60, so the 30 read back below can only come from setFps.
    capture->enableCapture("fps", nullptr, 60);
    capture->setFps(30);
    EXPECT_TRUE(CombinedLog::contains(Debug, "Changing framerate to 30"));
    NDISender* sender = pluginSender();
    ASSERT_NE(sender, nullptr);
    EXPECT_FLOAT_EQ(sender->getFrameRate(), 30.0f);
}

TEST_F(CaptureImplementationTest, ShutDownEndsEverythingOnce) {
    capture->initialize();
    capture->enableCapture("shut down", nullptr, 60);
    ASSERT_TRUE(capture->enableAudioCapture(true));
    // Drops the start-up lines, so the ones checked below belong to shutDown.
    CombinedLog::clear();

    capture->shutDown();
    EXPECT_FALSE(capture->isInitialized());
    EXPECT_EQ(capture->getSenderHandle().id, -1);
    EXPECT_FALSE(senderAlive("shut down"));
    EXPECT_EQ(ndi_runtime_test::libraryState().references, 0);
    EXPECT_TRUE(CombinedLog::contains(Debug, "Shutting down capturing ..."));
    EXPECT_TRUE(CombinedLog::contains("Stopped audio capturing ("));

    CombinedLog::clear();
    capture->shutDown();
    // The second call finds nothing to end and stays silent.
    EXPECT_TRUE(CombinedLog::lines().empty()) << CombinedLog::dump();
}

// The host can end the capture plug-in's sender from korvel_NDI while both capture
// threads feed it. They go on with a released sender, and the plug-in sets up anew.
TEST_F(CaptureImplementationTest, HostEndingTheSenderInKorvelNdiLeavesTheCaptureThreadsSafe) {
    struct HostAction {
        const char* name;
        std::function<void(NDISenderHandle)> run;
    };
    const HostAction actions[] = {
        {"ShutdownNDI", [](NDISenderHandle) { EXPECT_EQ(ShutdownNDI(), 0); }},
        {"DestroySender", [](NDISenderHandle handle) { EXPECT_EQ(DestroySender(&handle), 0); }},
    };
    ScriptedLoopbackBackend::Packet packet;
    packet.frames = 480;
    packet.bytes.assign(480 * 4, 0x11);

    for (const HostAction& action : actions) {
        SCOPED_TRACE(action.name);
        capture->initialize();
        capture->enableCapture("pulled away", nullptr, 60);
        ASSERT_TRUE(capture->enableAudioCapture(true));
        ASSERT_TRUE(CombinedLog::waitFor("Starting audio capturing (", Timeout));
        display->pushFrame(0x20, 64, 32);
        const int acquired = display->count("acquireNextFrame");
        ASSERT_TRUE(
            display->waitFor("acquireNextFrame", acquired + 1, std::chrono::milliseconds(Timeout)));

        action.run(capture->getSenderHandle());
        EXPECT_FALSE(senderAlive("pulled away"));

        // Both threads keep copying into the released sender, without a crash or a leak.
        for (uint8_t fill = 0x30; fill < 0x38; ++fill) {
            display->pushFrame(fill, 64 + fill, 32);
            audio->pushPacket(packet);
        }
        EXPECT_TRUE(
            display->waitFor("acquireNextFrame", acquired + 9, std::chrono::milliseconds(Timeout)));
        EXPECT_TRUE(audio->waitUntilDrained(Timeout));

        capture->shutDown();
        EXPECT_FALSE(capture->isInitialized());
        EXPECT_EQ(ndi_runtime_test::libraryState().references, 0);
    }

    // Set up anew, the capture publishes under the same name.
    capture->initialize();
    capture->enableCapture("pulled away", nullptr, 60);
    EXPECT_TRUE(senderAlive("pulled away"));
}

// The instance is made while the plug-in loads, under the loader lock: no COM there, nor at
// its end. The host's thread stays out of COM also while audio is captured: the capture
// thread enters it for itself.
TEST(CaptureImplementationCom, LeavesComToTheCaptureThreads) {
    CombinedLog log;
    std::thread([] {
        auto audio = std::make_shared<ScriptedLoopbackBackend>();
        {
            CaptureImplementation capture(std::make_shared<ScriptedDisplay>(), audio);
            EXPECT_EQ(korvel::os::comInitializationCount(), 0);
            capture.initialize();
            capture.enableCapture("com", nullptr, 30);
            ASSERT_TRUE(capture.enableAudioCapture(true));
            ASSERT_TRUE(audio->waitForJournal("scheduler.register", Timeout));
            EXPECT_EQ(korvel::os::comInitializationCount(), 0);
            EXPECT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::None);
        }
        EXPECT_EQ(korvel::os::comInitializationCount(), 0);
        const auto calls = audio->calls();
        ASSERT_FALSE(calls.empty());
        for (const auto& call : calls) {
            EXPECT_NE(call.thread, std::this_thread::get_id()) << call.line;
            EXPECT_EQ(call.apartment, korvel::os::ComApartment::MultiThreaded) << call.line;
        }
    }).join();

    // A host thread in the other apartment model changes nothing.
    std::thread([] {
        korvel::os::coInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CaptureImplementation capture(std::make_shared<ScriptedDisplay>(),
                                      std::make_shared<ScriptedLoopbackBackend>());
        EXPECT_FALSE(capture.isInitialized());
        EXPECT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::SingleThreaded);
        korvel::os::coUninitialize();
    }).join();
    EXPECT_FALSE(CombinedLog::contains("CoInitializeEx")) << CombinedLog::dump();
    ShutdownNDI();
}
