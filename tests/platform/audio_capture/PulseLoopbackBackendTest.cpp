// The PulseAudio backend of the loopback layer against a private server.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "platform/audio_capture/LoopbackBackend.h"
#include "platform/audio_capture/pulse/PulseLoopbackBackend.h"
#include "tests/support/PulseServer.h"
#include "tests/support/TempDir.h"

using namespace korvel::audio_capture;
using korvel::test::PulseServer;
using korvel::test::TempDir;

namespace {

// One endpoint with the two clients activated on it. The loopback client supplies the packets, and
// the events client carries the event that tells the reader when to look for them.
struct Streams {
    std::shared_ptr<IAudioEndpoint> endpoint;
    std::shared_ptr<IAudioClient> loopback;
    std::shared_ptr<IAudioClient> events;
    std::shared_ptr<IAudioCaptureClient> packets;
    std::shared_ptr<AutoResetEvent> ready;
};

// Opens the default endpoint's loopback and event streams as the capture
// plug-in does, in 16-bit PCM.
void open(PulseLoopbackBackend& backend, Streams& s) {
    std::shared_ptr<IDeviceEnumerator> enumerator;
    // Each ASSERT returns from this helper alone, so it is void and fills s by reference instead
    // of returning it.
    ASSERT_EQ(backend.createDeviceEnumerator(&enumerator), S_OK);
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(eRender, eConsole, &s.endpoint), S_OK);
    ASSERT_EQ(s.endpoint->activate(&s.loopback), S_OK);
    ASSERT_EQ(s.endpoint->activate(&s.events), S_OK);
    WaveFormatBlock format = makeWaveFormat(WAVE_FORMAT_PCM, 48000, 2, 16);
    // The duration is in units of 100 ns, so 1000000 asks for 100 ms of buffer. Both clients are
    // given the same format.
    ASSERT_EQ(s.loopback->initialize(AUDCLNT_SHAREMODE_SHARED,
                                     AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                     1000000, 0, format.get()),
              S_OK);
    ASSERT_EQ(
        s.events->initialize(AUDCLNT_SHAREMODE_SHARED,
                             AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, 0,
                             0, format.get()),
        S_OK);
    ASSERT_EQ(s.loopback->getCaptureClient(&s.packets), S_OK);
    s.ready = backend.createEvent();
    // The event must be attached before start(): a stream opened with the event flag refuses to
    // start without one.
    ASSERT_EQ(s.events->setEventHandle(s.ready), S_OK);
}

}  // namespace

TEST(LoopbackBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<PulseLoopbackBackend>(LoopbackBackend::createDefault()));
}

TEST(PulseLoopbackBackend, DefaultSinkIsAnActiveEndpointWithAFloatMixFormat) {
    TempDir dir;
    PulseServer::Options options;
    // A rate other than the 48000 used by open() shows that the mix format comes from the server
    // and is not a constant.
    options.rate = 44100;
    options.channels = 2;
    PulseServer server(dir.path(), options);
    ASSERT_TRUE(server.running()) << server.log();
    server.applyToProcess();

    PulseLoopbackBackend backend;
    Streams s;
    std::shared_ptr<IDeviceEnumerator> enumerator;
    ASSERT_EQ(backend.createDeviceEnumerator(&enumerator), S_OK);
    ASSERT_EQ(enumerator->getDefaultAudioEndpoint(eRender, eConsole, &s.endpoint), S_OK);
    DWORD state = 0;
    ASSERT_EQ(s.endpoint->getState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_ACTIVE);

    ASSERT_EQ(s.endpoint->activate(&s.loopback), S_OK);
    WaveFormatBlock mix;
    ASSERT_EQ(s.loopback->getMixFormat(&mix), S_OK);
    const WAVEFORMATEXTENSIBLE* extensible = asExtensible(mix.get());
    ASSERT_NE(extensible, nullptr);
    EXPECT_TRUE(extensible->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    EXPECT_EQ(mix->nSamplesPerSec, 44100u);
    EXPECT_EQ(mix->nChannels, 2);
    EXPECT_EQ(mix->wBitsPerSample, 32);
    // Two channels of 32 bits make 2 * 4 = 8 bytes a frame.
    EXPECT_EQ(mix->nBlockAlign, 8);

    // A stream without the loopback flag has no packets to give.
    ASSERT_EQ(s.endpoint->activate(&s.events), S_OK);
    ASSERT_EQ(s.events->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0,
                                   0, mix.get()),
              S_OK);
    std::shared_ptr<IAudioCaptureClient> none;
    EXPECT_EQ(s.events->getCaptureClient(&none), AUDCLNT_E_WRONG_ENDPOINT_TYPE);
    // The stream was initialised for event callbacks but given no handle, so start() has nothing
    // to signal and must fail.
    EXPECT_EQ(s.events->start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
    // Rate, channels and sample size are ordinary, which leaves the format tag as the reason for
    // the refusal.
    WaveFormatBlock odd = makeWaveFormat(0x0055, 44100, 2, 16);
    std::shared_ptr<IAudioClient> third;
    // A fresh client is needed because the events client is already initialised, and its refusal
    // would have another cause.
    ASSERT_EQ(s.endpoint->activate(&third), S_OK);
    EXPECT_EQ(third->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 1000000, 0,
                                odd.get()),
              AUDCLNT_E_UNSUPPORTED_FORMAT);
}

TEST(PulseLoopbackBackend, StartedStreamsSignalPeriodsAndDeliverWholeFramePackets) {
    TempDir dir;
    PulseServer server(dir.path());
    ASSERT_TRUE(server.running()) << server.log();
    server.applyToProcess();

    PulseLoopbackBackend backend;
    Streams s;
    open(backend, s);
    UINT32 bufferFrames = 0;
    ASSERT_EQ(s.loopback->getBufferSize(&bufferFrames), S_OK);
    // 100 ms at 48000 frames a second is 4800 frames.
    EXPECT_EQ(bufferFrames, 4800u);

    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    // Before start() an empty buffer is a success code with zero frames, not an error.
    EXPECT_EQ(s.packets->getBuffer(&data, &frames, &flags), AUDCLNT_S_BUFFER_EMPTY);
    EXPECT_EQ(frames, 0u);

    ASSERT_EQ(s.loopback->start(), S_OK);
    ASSERT_EQ(s.events->start(), S_OK);
    // Starting a running stream is refused and must leave it running, since the loop below still
    // depends on its events.
    EXPECT_EQ(s.events->start(), AUDCLNT_E_NOT_STOPPED);

    // The idle null sink may take a couple of seconds to deliver its first chunk.
    UINT32 total = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // 9600 frames are 200 ms of sound, twice the buffer asked for, so the data cannot all come
    // from one filling of it. The deadline ends the loop if the server stays silent.
    while (total < 9600 && std::chrono::steady_clock::now() < deadline) {
        if (!s.ready->wait(1000)) {
            continue;
        }
        HRESULT hr;
        // One signal may stand for several packets, because sets collapse into one wake, so the
        // queue is drained until it reports something other than S_OK.
        while ((hr = s.packets->getBuffer(&data, &frames, &flags)) == S_OK) {
            ASSERT_GT(frames, 0u);
            ASSERT_NE(data, nullptr);
            // A held packet must be released before the next one.
            EXPECT_EQ(s.packets->getBuffer(&data, &frames, &flags), AUDCLNT_E_OUT_OF_ORDER);
            // The refused getBuffer above must leave frames as it was, for both releases use it. A
            // release of one frame too many is refused and keeps the packet held, so the correct
            // release after it still succeeds.
            EXPECT_EQ(s.packets->releaseBuffer(frames + 1), AUDCLNT_E_INVALID_SIZE);
            ASSERT_EQ(s.packets->releaseBuffer(frames), S_OK);
            total += frames;
        }
        // The drain may end only because the queue is empty; a real failure stops the test here
        // rather than at the deadline.
        ASSERT_EQ(hr, AUDCLNT_S_BUFFER_EMPTY);
    }
    EXPECT_GE(total, 9600u) << server.log();

    EXPECT_EQ(s.events->stop(), S_OK);
    EXPECT_EQ(s.loopback->stop(), S_OK);
}

TEST(PulseLoopbackBackend, DeadServerInvalidatesTheStreamAndWakesTheWaiter) {
    TempDir dir;
    PulseServer server(dir.path());
    ASSERT_TRUE(server.running()) << server.log();
    server.applyToProcess();

    PulseLoopbackBackend backend;
    Streams s;
    open(backend, s);
    ASSERT_EQ(s.loopback->start(), S_OK);
    ASSERT_EQ(s.events->start(), S_OK);
    server.kill();

    // The period event fires once more so the reader sees the failure.
    const auto before = std::chrono::steady_clock::now();
    HRESULT hr = S_OK;
    while (std::chrono::steady_clock::now() - before < std::chrono::seconds(5)) {
        // The result is ignored on purpose: after a signal or a timeout alike, getBuffer is what
        // tells whether the stream has failed.
        s.ready->wait(500);
        BYTE* data = nullptr;
        UINT32 frames = 0;
        DWORD flags = 0;
        hr = s.packets->getBuffer(&data, &frames, &flags);
        if (hr == S_OK) {
            // Packets queued before the kill may still come out, and each must be released before
            // the next call can move on to the failure.
            s.packets->releaseBuffer(frames);
        } else if (FAILED(hr)) {
            // An empty buffer is a success code, so it falls through both branches and the loop
            // waits again; a failure code alone ends it.
            break;
        }
    }
    EXPECT_EQ(hr, AUDCLNT_E_DEVICE_INVALIDATED);
    // Starts at the opposite of the expected value, so a getState that returned S_OK without
    // writing would be noticed.
    DWORD state = DEVICE_STATE_ACTIVE;
    EXPECT_EQ(s.endpoint->getState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_NOTPRESENT);
    const auto stopping = std::chrono::steady_clock::now();
    s.events->stop();
    s.loopback->stop();
    // Dropping the last references here puts the destructors inside the timed span, so a teardown
    // that waits for the dead server would break the 3 second limit.
    s = Streams();
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(3));
}

TEST(PulseLoopbackBackend, NoServerMeansNoDefaultEndpoint) {
    TempDir dir;
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    // The socket path lies in a fresh directory where nothing listens, and the home and runtime
    // directories point there too, so that no server of the user's is found. The variables are set
    // before the backend exists.
    setenv("PULSE_SERVER", ("unix:" + dir.file("absent")).c_str(), 1);
    PulseLoopbackBackend backend;
    std::shared_ptr<IDeviceEnumerator> enumerator;
    ASSERT_EQ(backend.createDeviceEnumerator(&enumerator), S_OK);
    std::shared_ptr<IAudioEndpoint> endpoint;
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(enumerator->getDefaultAudioEndpoint(eRender, eConsole, &endpoint), E_NOTFOUND);
    // A missing server has to be reported promptly, not after a long connection attempt.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_FALSE(endpoint);
}
