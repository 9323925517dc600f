// AudioCapture over the scripted loopback layer, feeding a real korvel_NDI
// sender; what the sender sends is read back with a runtime receiver.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "capture/AudioCapture.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/sending/NDISender.h"
#include "platform/audio_capture/scripted/ScriptedLoopbackBackend.h"
#include "tests/capture/audio/CaptureProbes.h"

using namespace korvel::audio_capture;
using korvel::test::AudioProbe;
using korvel::test::CombinedLog;
using Packet = ScriptedLoopbackBackend::Packet;

namespace {

// Milliseconds, the upper limit for each wait on the capture thread or the NDI connection.
constexpr int Timeout = 5000;

// Interleaved 16-bit stereo samples numbered from `first`, so that every
// sample of a run is different and its place can be checked.
std::vector<int16_t> numbered(int first, int frames) {
    // `first` counts frames, so it is doubled to get the first sample's number: numbered(480, 480)
    // runs from 960 to 1919. The modulus keeps values within int16_t and repeats after 15000
    // frames; the longest run here, 10000 frames, stays below that.
    std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<int16_t>((first * 2 + static_cast<int>(i)) % 30000);
    }
    return samples;
}

// Two samples make a frame and two bytes a sample: 960 samples become 480 frames and 1920 bytes.
// The payload is filled in whatever the flags say, so a packet marked silent still carries its
// samples.
Packet packetOf(const std::vector<int16_t>& samples, DWORD flags = 0) {
    Packet packet;
    packet.frames = static_cast<UINT32>(samples.size() / 2);
    packet.flags = flags;
    packet.bytes.resize(samples.size() * 2);
    std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    return packet;
}

// Each test drives a real AudioCapture from a scripted backend: it queues packets, signals a
// period, and then checks the backend's journal, the log or the audio that the probe received from
// the sender. The capture and the fixture share the backend, so its records can still be read
// after capturing has stopped.
class AudioCaptureScripted : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(InitializeNDI(), 0);
        ASSERT_EQ(CreateSender("audio capture test", &handle), 0);
        ASSERT_EQ(GetSender(&handle, &sender), 0);
        backend = std::make_shared<ScriptedLoopbackBackend>();
        capture = std::make_unique<AudioCapture>(backend);
    }
    // The capture was given the raw sender pointer, so it is destroyed before the sender; the NDI
    // library is shut down last.
    void TearDown() override {
        capture.reset();
        probe.reset();
        DestroySender(&handle);
        ShutdownNDI();
    }

    // A runtime receiver on the sender: without one the sender drops audio.
    void connectProbe() {
        // Must be the name that SetUp gives to CreateSender.
        probe = std::make_unique<AudioProbe>("audio capture test");
        // The two ends are waited for separately: the probe's view of the connection does not show
        // that the sender already counts a receiver, and until it does, audio would be dropped.
        ASSERT_TRUE(korvel::test::waitUntil([&] { return probe->connected(); },
                                            std::chrono::milliseconds(Timeout)));
        ASSERT_TRUE(korvel::test::waitUntil([&] { return sender->receiversConnected(); },
                                            std::chrono::milliseconds(Timeout)));
    }

    // The format is set first because start reads it while it opens the streams.
    void startWithMixFormat(const WAVEFORMATEX& format) {
        backend->setMixFormat(format);
        ASSERT_TRUE(capture->start(sender));
    }

    // Queues the whole list before a single signal, so that one drain of the capture thread can
    // take all of it. Returns once the queue is drained, which does not mean that the probe has
    // received the audio yet. Not suited to scripted read failures, which end a drain with packets
    // left over.
    void deliver(const std::vector<Packet>& packets) {
        for (const Packet& packet : packets) {
            backend->pushPacket(packet);
        }
        ASSERT_TRUE(backend->signalPeriod());
        ASSERT_TRUE(backend->waitUntilDrained(Timeout));
    }

    // The tests reach the log through CombinedLog's static functions; the object only has to
    // exist, and as the first member it outlives the others.
    CombinedLog log;
    NDISenderHandle handle;
    NDISender* sender = nullptr;
    std::shared_ptr<ScriptedLoopbackBackend> backend;
    std::unique_ptr<AudioCapture> capture;
    std::unique_ptr<AudioProbe> probe;
};

// One mix format offered by the device and the stream format expected from it. Block align is
// channels * bits / 8 and the byte rate is block align * sample rate: stereo 16-bit at 48000 gives
// 4 and 192000.
struct CoercionCase {
    const char* name;
    WaveFormatBlock (*make)();
    WORD tag;
    WORD bits;
    WORD blockAlign;
    DWORD bytesPerSecond;
    const char* errorLine;  // null: converted without complaint
};

WaveFormatBlock plainFloat() {
    return makeWaveFormat(WAVE_FORMAT_IEEE_FLOAT, 48000, 2, 32);
}
WaveFormatBlock extensibleFloat() {
    return makeExtensibleWaveFormat(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, 2, 32);
}
WaveFormatBlock extensiblePcm24() {
    return makeExtensibleWaveFormat(KSDATAFORMAT_SUBTYPE_PCM, 44100, 2, 24);
}
WaveFormatBlock plainPcm16() {
    return makeWaveFormat(WAVE_FORMAT_PCM, 44100, 1, 16);
}

}  // namespace

// Float formats become 16-bit PCM. Any other format is passed on unchanged with an error line,
// even one that is 16-bit PCM already, and start still succeeds.
TEST_F(AudioCaptureScripted, MixFormatIsCoercedTo16BitPcmBeforeBothStreamsOpen) {
    const CoercionCase cases[] = {
        {"float", plainFloat, WAVE_FORMAT_PCM, 16, 4, 192000, nullptr},
        {"extensible float", extensibleFloat, WAVE_FORMAT_EXTENSIBLE, 16, 4, 192000, nullptr},
        {"extensible pcm 24", extensiblePcm24, WAVE_FORMAT_EXTENSIBLE, 24, 6, 264600,
         "Don't know how to coerce mix format to int-16"},
        {"pcm 16", plainPcm16, WAVE_FORMAT_PCM, 16, 2, 88200,
         "Don't know how to coerce WAVEFORMATEX with wFormatTag = 0x00000001 to int-16"},
    };
    for (const CoercionCase& c : cases) {
        SCOPED_TRACE(c.name);
        CombinedLog::clear();
        // A new backend per case begins with no recorded calls, which the count of exactly two
        // below relies on.
        backend = std::make_shared<ScriptedLoopbackBackend>();
        capture = std::make_unique<AudioCapture>(backend);
        // The temporary block lives until the call returns, and the extra fields of an extensible
        // format lie behind the WAVEFORMATEX passed here.
        startWithMixFormat(*c.make());
        capture->stop();

        const auto calls = backend->initializeCalls();
        // Two streams are opened. The first is the loopback stream that the packets are read from,
        // the second only asks for event callbacks. Durations are in units of 100 ns, so 1000000
        // is 100 ms.
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].streamFlags,
                  AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_NOPERSIST);
        EXPECT_EQ(calls[0].bufferDuration, 1000000);
        EXPECT_EQ(calls[1].streamFlags,
                  AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST);
        EXPECT_EQ(calls[1].bufferDuration, 0);
        for (const auto& call : calls) {
            EXPECT_EQ(call.shareMode, AUDCLNT_SHAREMODE_SHARED);
            EXPECT_EQ(call.periodicity, 0);
            EXPECT_EQ(call.header().wFormatTag, c.tag);
            EXPECT_EQ(call.header().wBitsPerSample, c.bits);
            EXPECT_EQ(call.header().nBlockAlign, c.blockAlign);
            EXPECT_EQ(call.header().nAvgBytesPerSec, c.bytesPerSecond);
            // Both streams must get the same format, byte for byte, including any extension.
            EXPECT_EQ(call.format, calls[0].format);
        }
        // An extensible format keeps its tag when it is converted; the change shows in the
        // sub-format and the valid bits. The 24-bit case was PCM from the start and keeps its 24
        // bits.
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            const auto* extensible =
                reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(calls[0].format.data());
            const bool wasFloat = c.errorLine == nullptr;
            EXPECT_TRUE(extensible->SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
            EXPECT_EQ(extensible->Samples.wValidBitsPerSample, wasFloat ? 16 : 24);
        }
        if (c.errorLine) {
            EXPECT_TRUE(CombinedLog::contains(korvel::logging::Error, c.errorLine))
                << CombinedLog::dump();
        } else {
            EXPECT_FALSE(CombinedLog::contains("Don't know how to coerce")) << CombinedLog::dump();
        }
    }
}

// A block is 4800 frames, 100 ms at 48000 Hz, so it takes ten packets of 480.
TEST_F(AudioCaptureScripted, TenPacketsOf480FramesMakeOneBlockAndTheEleventhStartsTheNext) {
    connectProbe();
    // The device mixes in float, but the streams are opened as 16-bit PCM, so 16-bit packets are
    // what the capture expects to read.
    startWithMixFormat(*plainFloat());
    std::vector<int16_t> sent;
    std::vector<Packet> packets;
    for (int i = 0; i < 20; ++i) {
        const std::vector<int16_t> samples = numbered(i * 480, 480);
        sent.insert(sent.end(), samples.begin(), samples.end());
        packets.push_back(packetOf(samples));
    }
    // Eleven in one pass: the block is handed over after the tenth.
    deliver({packets.begin(), packets.begin() + 11});
    // One block only: the eleventh packet's 480 frames stay in the capture until their block is
    // full.
    AudioProbe::Audio first = probe->receive(4800, Timeout);
    ASSERT_EQ(first.frameSamples, std::vector<int>({4800}));
    EXPECT_EQ(first.sampleRate, 48000);
    EXPECT_EQ(first.channels, 2);
    // The eleventh packet has been given back to the device as well, although its frames are not
    // sent yet.
    EXPECT_EQ(backend->releasedFrames().size(), 11u);

    // Nine more complete the second block, which starts with the eleventh packet.
    deliver({packets.begin() + 11, packets.end()});
    // The count includes the block received before, so 9600 returns both blocks and the samples
    // can be compared with the whole run.
    AudioProbe::Audio both = probe->receive(9600, Timeout);
    ASSERT_EQ(both.frameSamples, std::vector<int>({4800, 4800}));
    EXPECT_EQ(both.samples, sent);
}

TEST_F(AudioCaptureScripted, PacketLargerThanTheRoomLeftContinuesInTheNextBlock) {
    connectProbe();
    startWithMixFormat(*plainFloat());
    // 1000-frame packets do not divide 4800: blocks must still be sent, in
    // full, with no frame lost at the seams.
    std::vector<int16_t> sent;
    std::vector<Packet> packets;
    // After four packets a block holds 4000 frames and has room for 800. The fifth packet is
    // split: 800 frames complete the block and 200 begin the next one. The tenth is split again,
    // 600 and 400.
    for (int i = 0; i < 10; ++i) {
        const std::vector<int16_t> samples = numbered(i * 1000, 1000);
        sent.insert(sent.end(), samples.begin(), samples.end());
        packets.push_back(packetOf(samples));
    }
    deliver(packets);
    AudioProbe::Audio audio = probe->receive(9600, Timeout);
    ASSERT_EQ(audio.frameSamples, std::vector<int>({4800, 4800}));
    // Of the 10000 frames sent, 9600 fill two blocks. The last 400 are still waiting in the
    // capture, so they are dropped from the expected samples.
    sent.resize(9600 * 2);
    EXPECT_EQ(audio.samples, sent);
}

TEST_F(AudioCaptureScripted, SilentPacketsAddZerosOfTheirLength) {
    connectProbe();
    startWithMixFormat(*plainFloat());
    std::vector<int16_t> expected;
    std::vector<Packet> packets;
    for (int i = 0; i < 10; ++i) {
        // The added 1 keeps every sample above zero: the first packet starts at 2 instead of 0. A
        // silent packet whose payload was copied would therefore differ from the expected zeros in
        // each sample.
        const std::vector<int16_t> samples = numbered(i * 480 + 1, 480);
        // Packets 1, 4 and 7 are silent, so silence both follows and precedes sound within the
        // block.
        const bool silent = i % 3 == 1;
        packets.push_back(packetOf(samples, silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0));
        if (silent) {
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

TEST_F(AudioCaptureScripted, StartWithoutSenderCreatesNothing) {
    EXPECT_FALSE(capture->start(nullptr));
    EXPECT_TRUE(CombinedLog::contains(korvel::logging::Error,
                                      "Cannot start audio capture: NDI sender is not set"));
    // The missing sender is noticed before the first call to the backend.
    EXPECT_TRUE(backend->journal().empty());
    EXPECT_FALSE(sender->isAudioEnabled());
}

// A second start reports success, because capturing is running, but the new sender is ignored: the
// device is not opened again and the other sender's audio stays off.
TEST_F(AudioCaptureScripted, SecondStartWhileRunningKeepsTheFirstSender) {
    NDISenderHandle otherHandle;
    NDISender* other = nullptr;
    ASSERT_EQ(CreateSender("other sender", &otherHandle), 0);
    ASSERT_EQ(GetSender(&otherHandle, &other), 0);

    ASSERT_TRUE(capture->start(sender));
    EXPECT_TRUE(capture->start(other));
    EXPECT_TRUE(CombinedLog::contains(korvel::logging::Debug, "Audio capturing already running"));
    const auto journal = backend->journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "createDeviceEnumerator"), 1);
    EXPECT_TRUE(sender->isAudioEnabled());
    EXPECT_FALSE(other->isAudioEnabled());
    capture->stop();
    // TearDown destroys only the fixture's own sender.
    DestroySender(&otherHandle);
}

TEST_F(AudioCaptureScripted, StopEndsTheThreadBeforeSwitchingTheSendersAudioOff) {
    ASSERT_TRUE(capture->start(sender));
    // Wait for the thread to be at work, so that the lines checked below come from ending a
    // running thread.
    ASSERT_TRUE(CombinedLog::waitFor("Starting audio capturing (", Timeout));
    EXPECT_TRUE(CombinedLog::contains("Starting capturing playback device ..."));
    // From here on the log holds only what stop causes, so the positions below give its order.
    CombinedLog::clear();
    capture->stop();

    // The order matters because a thread still running could hand audio to a sender whose audio is
    // already off. The first position is asserted to be found; the others must then follow it.
    const int threadEnded = CombinedLog::indexOf("Stopped audio capturing (");
    const int joined = CombinedLog::indexOf("Audio capturing thread stopped ...");
    const int audioOff = CombinedLog::indexOf("Stopping sending audio for 'audio capture test'");
    ASSERT_GE(threadEnded, 0) << CombinedLog::dump();
    EXPECT_LT(threadEnded, joined) << CombinedLog::dump();
    EXPECT_LT(joined, audioOff) << CombinedLog::dump();
    EXPECT_FALSE(sender->isAudioEnabled());

    // Both streams stopped and the scheduler registration reverted.
    const auto journal = backend->journal();
    // Only the presence of these calls is checked, not their order.
    for (const char* call : {"client1.stop", "client2.stop", "scheduler.revert"}) {
        EXPECT_NE(std::find(journal.begin(), journal.end(), call), journal.end()) << call;
    }
    // A second stop has nothing left to do.
    CombinedLog::clear();
    capture->stop();
    EXPECT_TRUE(CombinedLog::lines().empty()) << CombinedLog::dump();
}

// One scripted failure and the log lines it must cause, from the failed call outwards to the setup
// as a whole.
struct SetupFailure {
    const char* name;
    void (*script)(ScriptedLoopbackBackend::Results&);
    std::vector<std::string> lines;  // expected, in this order
};

TEST_F(AudioCaptureScripted, SetupFailuresAreReportedAndStartReturnsFalse) {
    using Results = ScriptedLoopbackBackend::Results;
    // The cases follow the setup from the device to the stop event. Where a result is a list, it
    // has one entry per call, so the second client can fail after the first succeeded. Events are
    // numbered from 1: the samples event, then the stop event.
    const SetupFailure failures[] = {
        {"no playback device",
         [](Results& r) { r.getDefaultAudioEndpoint = E_NOTFOUND; },
         {"IMMDeviceEnumerator::GetDefaultAudioEndpoint failed with 0x80070490",
          "Failed to select default audio playback device", "Failed to set up audio capture"}},
        {"no enumerator",
         [](Results& r) { r.createDeviceEnumerator = static_cast<HRESULT>(0x80040154); },
         {"CoCreateInstance(MMDeviceEnumerator) failed with 0x80040154",
          "Failed to select default audio playback device", "Failed to set up audio capture"}},
        {"state unreadable",
         [](Results& r) { r.getState = E_POINTER; },
         {"IMMDevice::GetState failed with E_POINTER", "Failed to set up audio capture"}},
        {"device unplugged",
         [](Results& r) { r.deviceState = DEVICE_STATE_UNPLUGGED; },
         {"Selected audio device is not active.", "Failed to set up audio capture"}},
        {"second client refused",
         [](Results& r) {
             // The first client is activated; the second one is refused.
             r.activate = {S_OK, E_NOINTERFACE};
         },
         {"IMMDevice::Activate(IAudioClient) failed with E_NOINTERFACE",
          "Failed to set up audio capture"}},
        {"mix format unavailable",
         [](Results& r) { r.getMixFormat = AUDCLNT_E_DEVICE_INVALIDATED; },
         {"AudioClient::GetMixFormat failed with AUDCLNT_E_DEVICE_INVALIDATED",
          "Failed to set up audio capture"}},
        {"event stream refused",
         [](Results& r) {
             // The loopback stream opens; the event stream, initialized second, does not.
             r.initialize = {S_OK, AUDCLNT_E_UNSUPPORTED_FORMAT};
         },
         {"AudioClient::Initialize failed with AUDCLNT_E_UNSUPPORTED_FORMAT",
          "Failed to set up audio capture"}},
        {"no capture client",
         [](Results& r) { r.getCaptureClient = AUDCLNT_E_WRONG_ENDPOINT_TYPE; },
         {"AudioClient::GetService(IAudioCaptureClient) failed with AUDCLNT_E_WRONG_ENDPOINT_TYPE",
          "Failed to set up audio capture"}},
        {"event handle refused",
         [](Results& r) { r.setEventHandle = AUDCLNT_E_NOT_INITIALIZED; },
         {"AudioClient::SetEventHandle failed with AUDCLNT_E_NOT_INITIALIZED",
          "Failed to setup audio capture event", "Failed to set up audio capture"}},
        {"no samples event",
         [](Results& r) { r.failEventNumber = 1; },
         {"Failed to setup audio capture event", "Failed to set up audio capture"}},
        {"no stop event",
         [](Results& r) { r.failEventNumber = 2; },
         {"Failed to setup stop capture event", "Failed to set up audio capture"}},
    };
    for (const SetupFailure& failure : failures) {
        SCOPED_TRACE(failure.name);
        CombinedLog::clear();
        backend = std::make_shared<ScriptedLoopbackBackend>();
        // Default results let each call succeed, so a script changes only the one it is about.
        Results results;
        failure.script(results);
        backend->setResults(results);
        capture = std::make_unique<AudioCapture>(backend);

        EXPECT_FALSE(capture->start(sender));
        // Starting at -1 makes the first line's position 0 or more, and each later line must stand
        // after the one before it.
        int previous = -1;
        for (const std::string& line : failure.lines) {
            const int at = CombinedLog::indexOf(line);
            EXPECT_GT(at, previous) << line << "\n" << CombinedLog::dump();
            previous = at;
            // Reports of failed calls are debug lines; the callers' lines are errors.
            const bool report = line.find(" failed with ") != std::string::npos;
            EXPECT_TRUE(CombinedLog::contains(
                report ? korvel::logging::Debug : korvel::logging::Error, line))
                << line;
        }
        EXPECT_FALSE(CombinedLog::contains("Starting audio capturing")) << CombinedLog::dump();
        EXPECT_FALSE(sender->isAudioEnabled());
        // stop is also called after a failed start, when there is no capture thread to end.
        capture->stop();
    }
}

// Losing the scheduler's help costs priority, not audio: start still returns true and a warning is
// logged.
TEST_F(AudioCaptureScripted, SchedulerRefusalsOnlyWarn) {
    using Results = ScriptedLoopbackBackend::Results;
    Results refused;
    refused.registerThreadFails = true;
    Results notRaised;
    notRaised.setPriorityCriticalFails = true;
    const std::pair<Results, const char*> cases[] = {
        {refused, "Failed to setup audio capture task"},
        {notRaised, "Failed to upgrade priority to critical"},
    };
    for (const auto& [results, warning] : cases) {
        SCOPED_TRACE(warning);
        CombinedLog::clear();
        backend = std::make_shared<ScriptedLoopbackBackend>();
        backend->setResults(results);
        capture = std::make_unique<AudioCapture>(backend);
        EXPECT_TRUE(capture->start(sender));
        EXPECT_TRUE(CombinedLog::contains(korvel::logging::Warning, warning))
            << CombinedLog::dump();
        // The registration must have been attempted in both cases, including the one where it is
        // refused.
        EXPECT_TRUE(backend->waitForJournal("scheduler.register Pro Audio index 0", Timeout));
        capture->stop();
    }
}

TEST_F(AudioCaptureScripted, FailedPacketReadOnlyEndsTheDrain) {
    connectProbe();
    startWithMixFormat(*plainFloat());
    // Queued ahead of the packets, so the first read of the drain fails. E_FAIL does not mean a
    // lost device, so the thread has to go on waiting for the next period.
    backend->pushGetBufferFailure(E_FAIL);
    std::vector<Packet> packets;
    std::vector<int16_t> sent;
    for (int i = 0; i < 10; ++i) {
        const std::vector<int16_t> samples = numbered(i * 480, 480);
        sent.insert(sent.end(), samples.begin(), samples.end());
        packets.push_back(packetOf(samples));
        backend->pushPacket(packets.back());
    }
    // deliver is not used here: it waits for an empty queue, and the failed drain leaves all ten
    // packets in it.
    ASSERT_TRUE(backend->signalPeriod());
    ASSERT_TRUE(
        CombinedLog::waitFor("AudioCaptureClient::GetBuffer failed with 0x80004005", Timeout));
    // The drain stopped at the failure without taking a packet.
    EXPECT_TRUE(backend->releasedFrames().empty());

    // The next period drains what waited.
    ASSERT_TRUE(backend->signalPeriod());
    ASSERT_TRUE(backend->waitUntilDrained(Timeout));
    AudioProbe::Audio audio = probe->receive(4800, Timeout);
    // The failed read lost nothing: all ten packets arrive in order as one full block.
    EXPECT_EQ(audio.samples, sent);
}

// A lost device (or sound server) never delivers again: capturing ends with an error line,
// and a new start sets the device up anew.
TEST_F(AudioCaptureScripted, LostDeviceEndsCapturingAndStartBeginsAnew) {
    // Both codes count as a lost device, unlike the E_FAIL of the test before, which ends only the
    // current drain.
    for (HRESULT lost : {AUDCLNT_E_DEVICE_INVALIDATED, AUDCLNT_E_SERVICE_NOT_RUNNING}) {
        SCOPED_TRACE(lost);
        CombinedLog::clear();
        ASSERT_TRUE(capture->start(sender));
        backend->pushGetBufferFailure(lost);
        ASSERT_TRUE(backend->signalPeriod());
        // This line shows that the thread ended without a call to stop.
        ASSERT_TRUE(CombinedLog::waitFor("Stopped audio capturing (", Timeout))
            << CombinedLog::dump();
        EXPECT_TRUE(CombinedLog::contains(korvel::logging::Error,
                                          "Audio capturing ended: the playback device was lost"));

        // Cleared so that the checks below see only the second start. It must not take the ended
        // thread for a running one, although stop was never called in between.
        CombinedLog::clear();
        ASSERT_TRUE(capture->start(sender));
        EXPECT_FALSE(CombinedLog::contains("Audio capturing already running"));
        EXPECT_TRUE(CombinedLog::waitFor("Starting audio capturing (", Timeout));
        EXPECT_TRUE(sender->isAudioEnabled());
        capture->stop();
    }
}

TEST_F(AudioCaptureScripted, FailedPacketReleaseEndsCapturing) {
    ScriptedLoopbackBackend::Results results;
    // Applies to the release of a packet; reading it still succeeds.
    results.releaseBuffer = AUDCLNT_E_DEVICE_INVALIDATED;
    backend->setResults(results);
    ASSERT_TRUE(capture->start(sender));
    backend->pushPacket(packetOf(numbered(0, 480)));
    // The second packet is there to show that the thread does not read on after the failed
    // release: getBuffer must be counted once.
    backend->pushPacket(packetOf(numbered(480, 480)));
    ASSERT_TRUE(backend->signalPeriod());
    ASSERT_TRUE(CombinedLog::waitFor("Stopped audio capturing (", Timeout)) << CombinedLog::dump();
    const int report = CombinedLog::indexOf(
        "AudioCaptureClient::ReleaseBuffer failed with AUDCLNT_E_DEVICE_INVALIDATED");
    const int error = CombinedLog::indexOf("Failed to release audio buffer");
    EXPECT_GE(report, 0);
    EXPECT_GT(error, report);
    // Only the first packet was read.
    const auto journal = backend->journal();
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "client1.getBuffer"), 1);

    // Capturing can start again although the host never stopped the ended thread.
    backend->setResults(ScriptedLoopbackBackend::Results());
    CombinedLog::clear();
    ASSERT_TRUE(capture->start(sender));
    EXPECT_FALSE(CombinedLog::contains("Audio capturing already running"));
    EXPECT_TRUE(CombinedLog::waitFor("Starting audio capturing (", Timeout));
    EXPECT_TRUE(sender->isAudioEnabled());
    capture->stop();
}

TEST(ReportHResult, NamesTheKnownCodesAndPrintsOthersInHex) {
    CombinedLog log;
    // The listed codes are printed by name. The last two rows are codes that reportHResult does
    // not name: they appear in hex, even AUDCLNT_E_OUT_OF_ORDER, which has a name in the SDK.
    const std::pair<HRESULT, const char*> cases[] = {
        {AUDCLNT_E_NOT_INITIALIZED, "x failed with AUDCLNT_E_NOT_INITIALIZED"},
        {AUDCLNT_E_WRONG_ENDPOINT_TYPE, "x failed with AUDCLNT_E_WRONG_ENDPOINT_TYPE"},
        {AUDCLNT_E_DEVICE_INVALIDATED, "x failed with AUDCLNT_E_DEVICE_INVALIDATED"},
        {AUDCLNT_E_UNSUPPORTED_FORMAT, "x failed with AUDCLNT_E_UNSUPPORTED_FORMAT"},
        {AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED,
         "x failed with AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED"},
        {AUDCLNT_E_ENDPOINT_CREATE_FAILED, "x failed with AUDCLNT_E_ENDPOINT_CREATE_FAILED"},
        {AUDCLNT_E_SERVICE_NOT_RUNNING, "x failed with AUDCLNT_E_SERVICE_NOT_RUNNING"},
        {AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL,
         "x failed with AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL"},
        {AUDCLNT_E_BUFFER_SIZE_ERROR, "x failed with AUDCLNT_E_BUFFER_SIZE_ERROR"},
        {AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED, "x failed with AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED"},
        {AUDCLNT_E_INVALID_DEVICE_PERIOD, "x failed with AUDCLNT_E_INVALID_DEVICE_PERIOD"},
        {E_NOINTERFACE, "x failed with E_NOINTERFACE"},
        {E_POINTER, "x failed with E_POINTER"},
        {AUDCLNT_E_OUT_OF_ORDER, "x failed with 0x88890007"},
        {E_FAIL, "x failed with 0x80004005"},
    };
    for (const auto& [code, line] : cases) {
        CombinedLog::clear();
        reportHResult(code, "x");
        ASSERT_EQ(CombinedLog::lines().size(), 1u) << line;
        EXPECT_TRUE(CombinedLog::contains(korvel::logging::Debug, line));
        EXPECT_NE(CombinedLog::lines()[0].find(line), std::string::npos) << CombinedLog::lines()[0];
        // The line also carries the name of the component that logged it.
        EXPECT_NE(CombinedLog::lines()[0].find("korvel Capture"), std::string::npos);
    }
}
