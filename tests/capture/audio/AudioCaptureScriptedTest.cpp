// AudioCapture over the scripted loopback layer, feeding a real korvel_NDI
// sender; what the sender sends is read back with a runtime receiver.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/AudioCapture.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/audio_capture/scripted/ScriptedLoopbackBackend.h"
#include "platform/os/Com.h"
#include "tests/capture/audio/CaptureProbes.h"

using namespace korvel::audio_capture;
using korvel::logging::Debug;
using korvel::logging::Error;
using korvel::logging::Info;
using korvel::logging::Warning;
using korvel::test::AudioProbe;
using korvel::test::CombinedLog;
using Clock = std::chrono::steady_clock;
using Device = ScriptedLoopbackBackend::Device;
using Packet = ScriptedLoopbackBackend::Packet;

namespace {

// Milliseconds. It bounds waits that normally end much sooner, so raising it costs time only when
// a test fails.
constexpr int Timeout = 5000;

std::vector<int16_t> numbered(int first, int frames, int channels = 2) {
    return korvel::test::numberedSamples(first, frames, channels);
}

// The frame count is derived from the samples: 960 samples in two channels are 480 frames and 1920
// bytes. The sample count must be a multiple of `channels`. A silent packet keeps its bytes, so a
// test can show that they are not used.
Packet packetOf(const std::vector<int16_t>& samples, int channels = 2, bool silent = false) {
    Packet packet;
    packet.frames = static_cast<uint32_t>(samples.size() / channels);
    packet.silent = silent;
    packet.bytes.resize(samples.size() * 2);
    std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    return packet;
}

Device deviceNamed(const char* name, uint32_t rate = 48000, uint16_t channels = 2) {
    Device device;
    device.name = name;
    device.format = AudioFormat{rate, channels, 16, SampleEncoding::Integer};
    // A tenth of a second, 4800 frames at 48000 Hz and 4410 at 44100 Hz, the same lengths the
    // tests expect of the blocks sent.
    device.bufferFrames = rate / 10;
    return device;
}

// Puts a scripted backend under the capture and a real sender behind it: a test pushes packets or
// failures into `backend`, the capture's thread reads them, and `probe` or the log shows the
// result. Tests that loop over cases replace backend and capture together, since a capture keeps
// the backend it was built with.
class AudioCaptureScripted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitializeNDI(), 0);
        ASSERT_EQ(CreateSender("audio capture test", &handle), 0);
        ASSERT_EQ(GetSender(&handle, &sender), 0);
        backend = std::make_shared<ScriptedLoopbackBackend>();
        capture = std::make_unique<AudioCapture>(backend);
    }
    void TearDown() override {
        // The capture goes first, as its thread may still be feeding the sender destroyed below.
        capture.reset();
        probe.reset();
        DestroySender(&handle);
        ShutdownNDI();
    }

    // A runtime receiver on the sender: without one the sender drops audio.
    void connectProbe() {
        // The name has to be the one given to CreateSender. Both ends are waited for, because
        // either may learn of the connection before the other, and a block sent too early would be
        // missing from the counts.
        probe = std::make_unique<AudioProbe>("audio capture test");
        ASSERT_TRUE(korvel::test::waitUntil([&] { return probe->connected(); },
                                            std::chrono::milliseconds(Timeout)));
        ASSERT_TRUE(korvel::test::waitUntil([&] { return sender->receiversConnected(); },
                                            std::chrono::milliseconds(Timeout)));
    }

    // Returns once the capture has taken the packets, so a check that follows need not sleep. The
    // capture must be running, or the wait times out. ASSERT returns from the function it stands
    // in, which therefore has to be void.
    void deliver(const std::vector<Packet>& packets) {
        for (const Packet& packet : packets) {
            backend->pushPacket(packet);
        }
        ASSERT_TRUE(backend->waitUntilDrained(Timeout));
    }

    // Numbered packets of 480 frames from `first` on, `count` of them; their samples go to
    // `sent`.
    std::vector<Packet> numberedPackets(int first, int count, std::vector<int16_t>& sent,
                                        int channels = 2) {
        std::vector<Packet> packets;
        for (int i = 0; i < count; ++i) {
            // `first` counts frames, not samples: with first = 4800 the second packet begins at
            // 5280. Consecutive packets thus form one unbroken sequence, in which a lost, repeated
            // or swapped frame breaks the comparison.
            const std::vector<int16_t> samples = numbered(first + i * 480, 480, channels);
            // Appends without clearing, so several calls can build up one expected sequence.
            sent.insert(sent.end(), samples.begin(), samples.end());
            packets.push_back(packetOf(samples, channels));
        }
        return packets;
    }

    CombinedLog log;
    NDISenderHandle handle;
    NDISender* sender = nullptr;
    // Shared, because the test goes on scripting the backend while the capture uses it.
    std::shared_ptr<ScriptedLoopbackBackend> backend;
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<AudioProbe> probe;
};

}  // namespace

TEST_F(AudioCaptureScripted, TenPacketsOf480FramesMakeOneBlockAndTheEleventhStartsTheNext) {
    connectProbe();
    ASSERT_TRUE(capture->start(sender));
    std::vector<int16_t> sent;
    // 20 packets of 480 frames are 9600 frames, exactly two blocks of 4800.
    const std::vector<Packet> packets = numberedPackets(0, 20, sent);
    // Eleven in one go: the block is handed over after the tenth.
    deliver({packets.begin(), packets.begin() + 11});
    AudioProbe::Audio first = probe->receive(4800, Timeout);
    // A single block, although 5280 frames went in: the 480 of the eleventh packet wait for the
    // next one.
    ASSERT_EQ(first.frameSamples, std::vector<int>({4800}));
    EXPECT_EQ(first.sampleRate, 48000);
    EXPECT_EQ(first.channels, 2);
    // The eleventh packet was given back to the device too; its samples are kept by the capture
    // and do not hold up the device's buffer.
    EXPECT_EQ(backend->releasedFrames().size(), 11u);

    // Nine more complete the second block, which starts with the eleventh packet.
    deliver({packets.begin() + 11, packets.end()});
    // The probe counts from its connection, so 9600 covers the first block again and the result
    // can be compared with everything sent.
    AudioProbe::Audio both = probe->receive(9600, Timeout);
    ASSERT_EQ(both.frameSamples, std::vector<int>({4800, 4800}));
    EXPECT_EQ(both.samples, sent);
}

TEST_F(AudioCaptureScripted, PacketLargerThanTheRoomLeftContinuesInTheNextBlock) {
    connectProbe();
    ASSERT_TRUE(capture->start(sender));
    // 1000-frame packets do not divide 4800: blocks must still be sent, in
    // full, with no frame lost at the seams.
    std::vector<int16_t> sent;
    std::vector<Packet> packets;
    // The fifth packet gives 800 frames to the first block and 200 to the second. Four more bring
    // that to 4200, and the tenth fills it with 600.
    for (int i = 0; i < 10; ++i) {
        const std::vector<int16_t> samples = numbered(i * 1000, 1000);
        sent.insert(sent.end(), samples.begin(), samples.end());
        packets.push_back(packetOf(samples));
    }
    deliver(packets);
    AudioProbe::Audio audio = probe->receive(9600, Timeout);
    ASSERT_EQ(audio.frameSamples, std::vector<int>({4800, 4800}));
    // Of the 10000 frames pushed, the last 400 are still waiting for a full block, so the expected
    // samples are cut to the 9600 frames sent.
    sent.resize(9600 * 2);
    EXPECT_EQ(audio.samples, sent);
}

TEST_F(AudioCaptureScripted, SilentPacketsAddZerosOfTheirLength) {
    connectProbe();
    ASSERT_TRUE(capture->start(sender));
    std::vector<int16_t> expected;
    std::vector<Packet> packets;
    for (int i = 0; i < 10; ++i) {
        const std::vector<int16_t> samples = numbered(i * 480 + 1, 480);
        // Packets 1, 4 and 7 are silent, so silence lies between packets with sound and a wrong
        // length would shift what follows.
        const bool silent = i % 3 == 1;
        packets.push_back(packetOf(samples, 2, silent));
        if (silent) {
            // One zero for each sample, 960 a packet, and not one for each frame. The packet's own
            // numbers must not appear, although its bytes still hold them.
            expected.insert(expected.end(), samples.size(), 0);
        } else {
            expected.insert(expected.end(), samples.begin(), samples.end());
        }
    }
    deliver(packets);
    AudioProbe::Audio audio = probe->receive(4800, Timeout);
    ASSERT_EQ(audio.frameSamples, std::vector<int>({4800}));
    EXPECT_EQ(audio.samples, expected);
}

// A device format that cannot be made 16-bit still opens: the error says so, and the
// device's own samples are captured (blocks of their width, which ASan sees filled in
// bounds).
TEST_F(AudioCaptureScripted, ConversionRefusalsAreReportedAndTheDevicesSamplesKept) {
    // `conversion` is the refusal the backend reports and `tag` the format tag that goes with it;
    // the second case expects to see its tag in the message, as eight hex digits.
    struct Case {
        FormatConversion conversion;
        uint16_t tag;
        const char* line;
    };
    const Case cases[] = {
        {FormatConversion::UnknownSubFormat, 0xFFFE,
         "Don't know how to coerce mix format to int-16"},
        {FormatConversion::UnknownFormatTag, 0x0001,
         "Don't know how to coerce WAVEFORMATEX with wFormatTag = 0x00000001 to int-16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CombinedLog::clear();
        backend = std::make_shared<ScriptedLoopbackBackend>();
        Device device = deviceNamed("24-bit device");
        // Three bytes a sample, so a stereo frame takes six instead of four. A block sized for
        // 16-bit samples would be too small for these packets.
        device.format.bitsPerSample = 24;
        device.conversion = c.conversion;
        device.deviceFormatTag = c.tag;
        backend->setDevice(device);
        capture = std::make_unique<AudioCapture>(backend);
        ASSERT_TRUE(capture->start(sender));
        EXPECT_TRUE(CombinedLog::contains(Error, c.line)) << CombinedLog::dump();

        // 4800 frames of 6 bytes make one block, of 24-bit samples.
        Packet packet;
        packet.frames = 4800;
        // 4800 frames of 6 bytes are 28800 bytes, one full block. The second, equal packet then
        // has to go into a fresh block after the first was handed over.
        packet.bytes.assign(4800 * 6, 0x40);
        deliver({packet});
        deliver({packet});
        capture->stop();
    }
    EXPECT_FALSE(CombinedLog::contains("Failed to set up audio capture"));
}

TEST_F(AudioCaptureScripted, StartWithoutSenderCreatesNothing) {
    EXPECT_FALSE(capture->start(nullptr));
    EXPECT_TRUE(CombinedLog::contains(Error, "Cannot start audio capture: NDI sender is not set"));
    // The sender is checked before the backend is touched: not one call reached the platform
    // layer.
    EXPECT_TRUE(backend->journal().empty());
    EXPECT_FALSE(sender->isAudioEnabled());
}

TEST_F(AudioCaptureScripted, SecondStartWhileRunningKeepsTheFirstSender) {
    NDISenderHandle otherHandle;
    NDISender* other = nullptr;
    ASSERT_EQ(CreateSender("other sender", &otherHandle), 0);
    ASSERT_EQ(GetSender(&otherHandle, &other), 0);

    ASSERT_TRUE(capture->start(sender));
    // Returns true because capturing is running, not because the new sender was taken. A caller
    // who wants another sender has to stop first.
    EXPECT_TRUE(capture->start(other));
    EXPECT_TRUE(CombinedLog::contains(Debug, "Audio capturing already running"));
    EXPECT_EQ(backend->count("open"), 1);
    EXPECT_TRUE(sender->isAudioEnabled());
    EXPECT_FALSE(other->isAudioEnabled());
    capture->stop();
    DestroySender(&otherHandle);
}

TEST_F(AudioCaptureScripted, StopEndsTheThreadBeforeSwitchingTheSendersAudioOff) {
    ASSERT_TRUE(capture->start(sender));
    // start() can return before the thread logs this line. Waiting for it makes sure that stop()
    // ends a thread already at work.
    ASSERT_TRUE(CombinedLog::waitFor("Starting audio capturing (", Timeout));
    EXPECT_TRUE(CombinedLog::contains("Starting capturing playback device ..."));
    // From here on the log holds what stop() causes, so the positions below compare just those
    // lines.
    CombinedLog::clear();
    capture->stop();

    const int threadEnded = CombinedLog::indexOf("Stopped audio capturing (");
    const int joined = CombinedLog::indexOf("Audio capturing thread stopped ...");
    const int audioOff = CombinedLog::indexOf("Stopping sending audio for 'audio capture test'");
    ASSERT_GE(threadEnded, 0) << CombinedLog::dump();
    // The order matters: once the thread is joined nothing can send any more, and only then is the
    // sender's audio switched off. The other way round, a last block could reach a sender whose
    // audio is off.
    EXPECT_LT(threadEnded, joined) << CombinedLog::dump();
    EXPECT_LT(joined, audioOff) << CombinedLog::dump();
    EXPECT_FALSE(sender->isAudioEnabled());

    // The stream closed and the scheduler registration reverted.
    const auto journal = backend->journal();
    for (const char* call : {"close", "scheduler.revert"}) {
        EXPECT_NE(std::find(journal.begin(), journal.end(), call), journal.end()) << call;
    }
    // A second stop has nothing left to do.
    CombinedLog::clear();
    capture->stop();
    EXPECT_TRUE(CombinedLog::lines().empty()) << CombinedLog::dump();
}

// Every call into the platform comes from the capture thread, which entered the
// multithreaded apartment and registered with the scheduler itself; the host's thread is
// left as it was.
TEST_F(AudioCaptureScripted, TheCaptureThreadEntersComAndRegistersWithTheSchedulerItself) {
    ASSERT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::None);
    ASSERT_TRUE(capture->start(sender));
    // One packet takes the thread through reading as well, so the recorded calls cover more than
    // opening and closing.
    backend->pushPacket(packetOf(numbered(0, 480)));
    ASSERT_TRUE(backend->waitUntilDrained(Timeout));
    // Asked while capturing still runs, so that an initialization made on this thread and undone
    // by stop() would show.
    EXPECT_EQ(korvel::os::comInitializationCount(), 0);
    capture->stop();
    EXPECT_EQ(korvel::os::comApartmentOfThread(), korvel::os::ComApartment::None);
    EXPECT_EQ(korvel::os::comInitializationCount(), 0);

    // Read after stop(), since the scheduler's revert and the close are recorded while the thread
    // ends.
    const auto calls = backend->calls();
    // Keeps the loop below from passing on an empty or nearly empty list.
    ASSERT_GE(calls.size(), 6u);
    std::set<std::thread::id> threads;
    for (const auto& call : calls) {
        threads.insert(call.thread);
        EXPECT_EQ(call.apartment, korvel::os::ComApartment::MultiThreaded) << call.line;
    }
    EXPECT_EQ(threads.size(), 1u);
    // One thread made the calls, and it is not the one running this test.
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    // Compares the beginning of the line, so text after the call's name does not matter.
    const auto named = [&](const std::string& prefix) {
        return std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
            return call.line.compare(0, prefix.size(), prefix) == 0;
        });
    };
    EXPECT_EQ(named("open"), 1);
    EXPECT_EQ(named("scheduler.register Pro Audio index 0"), 1);
    EXPECT_EQ(named("scheduler.setPriorityCritical"), 1);
    EXPECT_EQ(named("scheduler.revert"), 1);
    EXPECT_EQ(named("close"), 1);
}

// A step of the opening that is made to fail. With a nonzero code the first expected line is the
// report of the failed call; a code of 0 stands for a step that fails without one, as with an
// inactive device, and then no " failed with " line may appear.
struct SetupFailure {
    const char* name;
    LoopbackFailure failure;
    std::vector<std::string> lines;  // expected, in this order
};

TEST_F(AudioCaptureScripted, SetupFailuresAreReportedAndStartReturnsFalse) {
    // SamplesEvent is listed twice on purpose: with a code, handing the event to the client fails
    // and is reported; with 0, just the caller's line comes.
    const SetupFailure failures[] = {
        {"no playback device",
         {LoopbackStep::DefaultDevice, codes::NotFound},
         {"IMMDeviceEnumerator::GetDefaultAudioEndpoint failed with 0x80070490",
          "Failed to select default audio playback device", "Failed to set up audio capture"}},
        {"no enumerator",
         {LoopbackStep::DeviceEnumerator, static_cast<HRESULT>(0x80040154)},
         {"CoCreateInstance(MMDeviceEnumerator) failed with 0x80040154",
          "Failed to select default audio playback device", "Failed to set up audio capture"}},
        {"state unreadable",
         {LoopbackStep::DeviceState, E_POINTER},
         {"IMMDevice::GetState failed with E_POINTER", "Failed to set up audio capture"}},
        {"device unplugged",
         {LoopbackStep::DeviceInactive, 0},
         {"Selected audio device is not active.", "Failed to set up audio capture"}},
        {"client refused",
         {LoopbackStep::ActivateClient, E_NOINTERFACE},
         {"IMMDevice::Activate(IAudioClient) failed with E_NOINTERFACE",
          "Failed to set up audio capture"}},
        {"mix format unavailable",
         {LoopbackStep::MixFormat, codes::DeviceInvalidated},
         {"AudioClient::GetMixFormat failed with AUDCLNT_E_DEVICE_INVALIDATED",
          "Failed to set up audio capture"}},
        {"stream refused",
         {LoopbackStep::InitializeStream, codes::UnsupportedFormat},
         {"AudioClient::Initialize failed with AUDCLNT_E_UNSUPPORTED_FORMAT",
          "Failed to set up audio capture"}},
        {"no capture service",
         {LoopbackStep::CaptureService, codes::WrongEndpointType},
         {"AudioClient::GetService(IAudioCaptureClient) failed with AUDCLNT_E_WRONG_ENDPOINT_TYPE",
          "Failed to set up audio capture"}},
        {"event handle refused",
         {LoopbackStep::SamplesEvent, codes::NotInitialized},
         {"AudioClient::SetEventHandle failed with AUDCLNT_E_NOT_INITIALIZED",
          "Failed to setup audio capture event", "Failed to set up audio capture"}},
        {"no samples event",
         {LoopbackStep::SamplesEvent, 0},
         {"Failed to setup audio capture event", "Failed to set up audio capture"}},
        {"no stop event",
         {LoopbackStep::StopEvent, 0},
         {"Failed to setup stop capture event", "Failed to set up audio capture"}},
        {"no buffer size",
         {LoopbackStep::BufferSize, codes::NotInitialized},
         {"AudioClient::GetBufferSize failed with AUDCLNT_E_NOT_INITIALIZED",
          "Failed to set up audio capture"}},
    };
    for (const SetupFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        CombinedLog::clear();
        backend = std::make_shared<ScriptedLoopbackBackend>();
        backend->setOpenFailure(failure.failure);
        capture = std::make_unique<AudioCapture>(backend);

        EXPECT_FALSE(capture->start(sender));
        // Found lines have positions from 0 up, so -1 lets the first stand at the very top. Each
        // later line must come after the one before it.
        int previous = -1;
        for (const std::string& line : failure.lines) {
            const int at = CombinedLog::indexOf(line);
            EXPECT_GT(at, previous) << line << "\n" << CombinedLog::dump();
            previous = at;
            // Reports of failed calls are debug lines; the callers' lines are errors.
            const bool report = line.find(" failed with ") != std::string::npos;
            EXPECT_TRUE(CombinedLog::contains(report ? Debug : Error, line)) << line;
        }
        // The report, if there is one, stands first in the list, so its first line tells whether
        // to expect one report or none. A second would mean that the opening went on after the
        // failed step.
        EXPECT_EQ(CombinedLog::count(" failed with "),
                  failure.lines.front().find(" failed with ") != std::string::npos ? 1 : 0)
            << CombinedLog::dump();
        EXPECT_FALSE(CombinedLog::contains("Starting audio capturing")) << CombinedLog::dump();
        EXPECT_FALSE(sender->isAudioEnabled());
        // Registration with the scheduler belongs to a capture that was set up, so a failed
        // opening must not leave one behind.
        EXPECT_EQ(backend->count("scheduler."), 0);
        // Nothing is left running: the next start opens anew.
        backend->setOpenFailure(std::nullopt);
        EXPECT_TRUE(capture->start(sender));
        capture->stop();
    }
}

TEST_F(AudioCaptureScripted, SchedulerRefusalsOnlyWarn) {
    // The flags are passed on in this order: the first refuses the registration, the second the
    // critical priority.
    const std::pair<std::pair<bool, bool>, const char*> cases[] = {
        {{true, false}, "Failed to setup audio capture task"},
        {{false, true}, "Failed to upgrade priority to critical"},
    };
    for (const auto& [refusals, warning] : cases) {
        SCOPED_TRACE(warning);
        CombinedLog::clear();
        backend = std::make_shared<ScriptedLoopbackBackend>();
        backend->setSchedulerRefusals(refusals.first, refusals.second);
        capture = std::make_unique<AudioCapture>(backend);
        // Neither refusal stops capturing; the thread just runs at a lower priority.
        EXPECT_TRUE(capture->start(sender));
        EXPECT_TRUE(backend->waitForJournal("scheduler.register Pro Audio index 0", Timeout));
        // The warning comes from the capture thread and may be logged after start() has returned,
        // hence the wait.
        EXPECT_TRUE(CombinedLog::waitFor(warning, Timeout)) << CombinedLog::dump();
        EXPECT_TRUE(CombinedLog::contains(Warning, warning));
        capture->stop();
    }
}

TEST_F(AudioCaptureScripted, FailedReadLosesNoPacket) {
    connectProbe();
    ASSERT_TRUE(capture->start(sender));
    // Queued before the packets, so the thread meets the failure first and has to keep reading to
    // get at them. Unlike a lost device, this error opens nothing anew.
    backend->pushReadFailure({LoopbackStep::ReadPacket, E_FAIL});
    std::vector<int16_t> sent;
    deliver(numberedPackets(0, 10, sent));
    EXPECT_TRUE(
        CombinedLog::contains(Debug, "AudioCaptureClient::GetBuffer failed with 0x80004005"));
    AudioProbe::Audio audio = probe->receive(4800, Timeout);
    // Ten packets make exactly one block, so a single lost packet would leave it unfinished and
    // the receive would time out.
    EXPECT_EQ(audio.samples, sent);
}

// A device that goes away, or stops being the default, is followed by the capture thread
// itself: it opens the default device again, says so, and the sender's audio goes on from
// the new device, in the new device's format, without any call of the host.
TEST_F(AudioCaptureScripted, ALostOrReplacedDeviceIsFollowedWithoutAHostCall) {
    // One way of losing the device and the lines it should leave. A real loss is a warning and
    // follows a failed call; a changed default is no error, so it is logged as information and
    // `report` is null.
    struct Loss {
        const char* name;
        LossReason reason;
        LoopbackFailure failure;
        const char* report;  // the debug line of the failed call, or null
        korvel::logging::LogLevel level;
        const char* lossLine;
    };
    const Loss losses[] = {
        {"device invalidated",
         LossReason::DeviceLost,
         {LoopbackStep::ReadPacket, codes::DeviceInvalidated},
         "AudioCaptureClient::GetBuffer failed with AUDCLNT_E_DEVICE_INVALIDATED",
         Warning,
         "Audio capturing lost the playback device first: opening the default playback device "
         "again"},
        {"default changed",
         LossReason::DefaultDeviceChanged,
         {LoopbackStep::ReadPacket, 0},
         nullptr,
         Info,
         "The default playback device changed from first: audio capturing follows it"},
    };
    for (const Loss& loss : losses) {
        SCOPED_TRACE(loss.name);
        backend = std::make_shared<ScriptedLoopbackBackend>();
        backend->setDevice(deviceNamed("first"));
        capture = std::make_unique<AudioCapture>(backend);
        // A new probe for each case, because receive() counts from the connection: blocks of the
        // case before would be counted into this one.
        probe.reset();
        connectProbe();
        CombinedLog::clear();
        ASSERT_TRUE(capture->start(sender));
        std::vector<int16_t> before;
        deliver(numberedPackets(0, 10, before));
        // The block is complete and received before the loss, which leaves the capture with an
        // empty block to fill.
        ASSERT_EQ(probe->receive(4800, Timeout).samples, before);

        // A packet and a half block in, the device goes: the half block is not sent.
        std::vector<int16_t> dropped;
        // Five packets are 2400 frames, half a block. They must not be joined to the new device's
        // samples, which have another rate and channel count.
        deliver(numberedPackets(4800, 5, dropped));
        // The replacement is put in place before the loss, because the thread opens the default
        // device again at once.
        backend->setDevice(deviceNamed("second", 44100, 1));
        backend->loseDevice(loss.reason, loss.failure);
        // Packets pushed before this line appears could still meet the old stream, so the test
        // waits for the new one.
        ASSERT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device second",
                                         Timeout))
            << CombinedLog::dump();
        EXPECT_TRUE(CombinedLog::contains(loss.level, loss.lossLine)) << CombinedLog::dump();
        EXPECT_TRUE(CombinedLog::contains(Info, "continues on the playback device second"));
        if (loss.report) {
            // Cause before consequence: the failed call is reported first, then the loss.
            EXPECT_LT(CombinedLog::indexOf(loss.report), CombinedLog::indexOf(loss.lossLine));
        }
        EXPECT_EQ(CombinedLog::count(" failed with "), loss.report ? 1 : 0) << CombinedLog::dump();
        // Two openings and one close: the first stream was closed, and the second is still open.
        EXPECT_EQ(backend->count("open"), 2);
        EXPECT_EQ(backend->count("close"), 1);
        EXPECT_TRUE(sender->isAudioEnabled());

        // The new device's blocks: 4410 mono frames at 44.1 kHz.
        std::vector<int16_t> after;
        // Ten mono packets are 4800 frames, of which 4410 fill the new device's block of a tenth
        // of a second; the other 390 stay behind and are cut from the expected samples.
        deliver(numberedPackets(20000, 10, after, 1));
        after.resize(4410);
        AudioProbe::Audio audio = probe->receive(4800 + 4410, Timeout);
        // The old block and the new one, with nothing between them: the 2400 frames in progress at
        // the loss were dropped, not sent as a short block.
        ASSERT_EQ(audio.frameSamples, std::vector<int>({4800, 4410})) << CombinedLog::dump();
        EXPECT_EQ(audio.sampleRate, 44100);
        EXPECT_EQ(audio.channels, 1);
        // The old block was stereo, so the first 4800 frames take 9600 samples; the mono samples
        // begin after them.
        EXPECT_EQ(std::vector<int16_t>(audio.samples.begin() + 9600, audio.samples.end()), after);

        // Still running: the host's EnableAudio is answered as such.
        EXPECT_TRUE(capture->start(sender));
        EXPECT_TRUE(CombinedLog::contains(Debug, "Audio capturing already running"));
        capture->stop();
    }
}

// With no device to open, the thread tries again after pauses that double up to their bound,
// says why only once, and carries on as soon as a device is back; a stop ends a pause at once.
TEST_F(AudioCaptureScripted, ReopeningWaitsLongerAfterEachFailureUpToABound) {
    ASSERT_TRUE(capture->start(sender));
    // Set before the loss, so that the very first try to reopen already fails.
    backend->setOpenFailure(LoopbackFailure{LoopbackStep::DefaultDevice, codes::NotFound});
    CombinedLog::clear();
    backend->loseDevice(LossReason::DeviceLost,
                        {LoopbackStep::ReadPacket, codes::DeviceInvalidated});

    // Tries: at once, then after 100, 200, 400, 800, 1600 and 2000 ms.
    std::vector<Clock::time_point> tries;
    for (int n = 1; n <= 7; ++n) {
        // Waits for the n-th failure in the journal. 4000 ms is twice the longest pause, so a
        // timeout means that the tries stopped or slowed beyond their bound.
        ASSERT_TRUE(backend->waitForJournal("open failed", 4000, n)) << n;
        tries.push_back(Clock::now());
    }
    // Doubling would give 3200 after 1600, which the bound cuts to 2000.
    const int pauses[] = {100, 200, 400, 800, 1600, 2000};
    for (size_t i = 0; i < std::size(pauses); ++i) {
        const auto gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(tries[i + 1] - tries[i]);
        // The times are taken on this thread, a little after the tries themselves, so a gap may
        // seem slightly short: 95 ms passes for 100. The wide upper limit leaves room for a busy
        // machine.
        EXPECT_GE(gap.count(), pauses[i] - 5) << "pause " << i;
        EXPECT_LT(gap.count(), pauses[i] + 1000) << "pause " << i;
    }
    // Seven tries failed for the same reason, yet the lines giving it were logged for the first
    // alone.
    EXPECT_EQ(CombinedLog::count("Failed to select default audio playback device"), 1)
        << CombinedLog::dump();
    EXPECT_EQ(CombinedLog::count("GetDefaultAudioEndpoint failed with 0x80070490"), 1);
    // That line belongs to a failing start(); a reopening that fails is not the end of capturing.
    EXPECT_FALSE(CombinedLog::contains("Failed to set up audio capture"));

    // A device again: the next try opens it.
    backend->setOpenFailure(std::nullopt);
    ASSERT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device", 4000))
        << CombinedLog::dump();

    // Lost again with nothing to open: a stop in the middle of the longest pause returns
    // without waiting it out.
    backend->setOpenFailure(LoopbackFailure{LoopbackStep::DefaultDevice, codes::NotFound});
    // The journal still holds the failures of the first outage, so the next wait counts on from
    // them.
    const int failedBefore = backend->count("open failed");
    backend->loseDevice(LossReason::DeviceLost,
                        {LoopbackStep::ReadPacket, codes::DeviceInvalidated});
    // The sixth failure comes after 100 + 200 + 400 + 800 + 1600 = 3100 ms, and the 2000 ms pause
    // begins. This also shows that the pauses start over after a successful opening: five at the
    // bound would take 10000 ms and overrun the 8000 allowed.
    ASSERT_TRUE(backend->waitForJournal("open failed", 8000, failedBefore + 6));
    const auto stopping = Clock::now();
    capture->stop();
    // Half the pause just begun, so a stop that slept through it would fail here.
    EXPECT_LT(Clock::now() - stopping, std::chrono::milliseconds(1000));
    EXPECT_TRUE(CombinedLog::contains("Stopped audio capturing ("));
    EXPECT_FALSE(sender->isAudioEnabled());
}

TEST_F(AudioCaptureScripted, FailedPacketReleaseEndsCapturingUnlessTheDeviceWentWithIt) {
    // A release that fails on a device that is still there ends capturing.
    backend->setReleaseFailure(LoopbackFailure{LoopbackStep::ReleasePacket, E_FAIL});
    ASSERT_TRUE(capture->start(sender));
    backend->pushPacket(packetOf(numbered(0, 480)));
    // The second packet is there to be left alone: the thread has to end at the failed release of
    // the first, and the read count below proves it.
    backend->pushPacket(packetOf(numbered(480, 480)));
    ASSERT_TRUE(CombinedLog::waitFor("Stopped audio capturing (", Timeout)) << CombinedLog::dump();
    const int report =
        CombinedLog::indexOf("AudioCaptureClient::ReleaseBuffer failed with 0x80004005");
    const int error = CombinedLog::indexOf("Failed to release audio buffer");
    EXPECT_GE(report, 0);
    EXPECT_GT(error, report);
    EXPECT_EQ(backend->count("read"), 1) << "only the first packet was read";

    // Capturing can start again although the host never stopped the ended thread.
    backend->setReleaseFailure(std::nullopt);
    CombinedLog::clear();
    // The ended thread was never joined by a stop(), so start() has to recognize that it is over
    // and not answer that capturing is already running.
    ASSERT_TRUE(capture->start(sender));
    EXPECT_FALSE(CombinedLog::contains("Audio capturing already running"));
    EXPECT_TRUE(CombinedLog::waitFor("Starting audio capturing (", Timeout));
    EXPECT_TRUE(sender->isAudioEnabled());

    // A release that fails because the device went away is a lost device: followed.
    backend->setReleaseFailure(
        LoopbackFailure{LoopbackStep::ReleasePacket, codes::DeviceInvalidated}, true);
    backend->pushPacket(packetOf(numbered(0, 480)));
    ASSERT_TRUE(CombinedLog::waitFor("Audio capturing continues on the playback device", Timeout))
        << CombinedLog::dump();
    // The log was cleared before the restart, so this covers the second failure alone: a release
    // that fails with the device is handled as a loss, without the error that ends capturing.
    EXPECT_FALSE(CombinedLog::contains("Failed to release audio buffer"));
    backend->setReleaseFailure(std::nullopt);
    capture->stop();
}

// Needs no sender or backend, hence a plain TEST with its own log.
TEST(ReportHResult, NamesTheKnownCodesAndPrintsOthersInHex) {
    CombinedLog log;
    // Each name has to match its code in full, as callers' tests look for these texts. The last
    // two entries have no name in the reporting function and come out as eight hex digits, E_FAIL
    // among them although the platform headers name it.
    const std::pair<HRESULT, const char*> cases[] = {
        {codes::NotInitialized, "x failed with AUDCLNT_E_NOT_INITIALIZED"},
        {codes::WrongEndpointType, "x failed with AUDCLNT_E_WRONG_ENDPOINT_TYPE"},
        {codes::DeviceInvalidated, "x failed with AUDCLNT_E_DEVICE_INVALIDATED"},
        {codes::UnsupportedFormat, "x failed with AUDCLNT_E_UNSUPPORTED_FORMAT"},
        {codes::ExclusiveModeNotAllowed, "x failed with AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED"},
        {codes::EndpointCreateFailed, "x failed with AUDCLNT_E_ENDPOINT_CREATE_FAILED"},
        {codes::ServiceNotRunning, "x failed with AUDCLNT_E_SERVICE_NOT_RUNNING"},
        {codes::BufferDurationPeriodNotEqual,
         "x failed with AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL"},
        {codes::BufferSizeError, "x failed with AUDCLNT_E_BUFFER_SIZE_ERROR"},
        {codes::BufferSizeNotAligned, "x failed with AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED"},
        {codes::InvalidDevicePeriod, "x failed with AUDCLNT_E_INVALID_DEVICE_PERIOD"},
        {E_NOINTERFACE, "x failed with E_NOINTERFACE"},
        {E_POINTER, "x failed with E_POINTER"},
        {static_cast<HRESULT>(0x88890007), "x failed with 0x88890007"},
        {E_FAIL, "x failed with 0x80004005"},
    };
    for (const auto& [code, line] : cases) {
        CombinedLog::clear();
        reportHResult(code, "x");
        // One report is one line; a second would upset the tests that count " failed with ".
        ASSERT_EQ(CombinedLog::lines().size(), 1u) << line;
        EXPECT_TRUE(CombinedLog::contains(Debug, line));
        // The stored line holds more than the message, such as the "korvel Capture" looked for
        // next, so it is searched and not compared as a whole.
        EXPECT_NE(CombinedLog::lines()[0].find(line), std::string::npos) << CombinedLog::lines()[0];
        EXPECT_NE(CombinedLog::lines()[0].find("korvel Capture"), std::string::npos);
    }
}
