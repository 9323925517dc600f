/*
 * Drives the WASAPI backend against a running sound server, from the enumerator through an
 * endpoint and its clients to events and packets. The fixture enters COM and makes the enumerator
 * before each test, and every later object is reached through it. Playback and capture endpoints
 * have separate tests because under Wine the loopback stream yields no packets, so packet reading
 * is exercised on a recording endpoint. Formats are taken from the mix format and rewritten to
 * 16-bit PCM before a client is initialised.
 */
#include "platform/audio_capture/win/WasapiLoopbackBackend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/platform/audio_capture/win/ComApartment.h"
#include "tests/support/win/WinePlatform.h"

// Inside the layer's namespace, where its IAudioClient is ours.
namespace korvel::audio_capture {
namespace {

using Clock = std::chrono::steady_clock;

class WasapiWithServer : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes gtest skip the test body, so the tests can rely on a live
        // enumerator.
        ASSERT_TRUE(korvel::test::hasSoundServer())
            << "needs a sound server: the test program runs through scripts/wine-services.sh";
        ASSERT_EQ(apartment.result(), S_OK);
        ASSERT_EQ(backend.createDeviceEnumerator(&enumerator), S_OK);
        ASSERT_TRUE(enumerator);
    }

    std::shared_ptr<IAudioEndpoint> defaultEndpoint(DataFlow flow) {
        std::shared_ptr<IAudioEndpoint> endpoint;
        // EXPECT, since ASSERT cannot be used in a function that returns a value; callers check
        // the returned pointer themselves.
        EXPECT_EQ(enumerator->getDefaultAudioEndpoint(flow, eConsole, &endpoint), S_OK);
        return endpoint;
    }

    // Declared first so that it is built first and destroyed last: the enumerator and the backend
    // are released while COM is still initialised on this thread.
    ComApartment apartment;
    WasapiLoopbackBackend backend;
    std::shared_ptr<IDeviceEnumerator> enumerator;
};

// The server's default sink is a null sink of 48 kHz stereo float.
void expectFloatStereo48k(const WAVEFORMATEX& format) {
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.nChannels, 2u);
    EXPECT_EQ(format.wBitsPerSample, 32u);
    // asExtensible gives null for a plain header. The float type is then in the format tag,
    // otherwise in SubFormat, and either form is accepted.
    if (const WAVEFORMATEXTENSIBLE* extensible = asExtensible(&format)) {
        EXPECT_EQ(extensible->SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    } else {
        EXPECT_EQ(format.wFormatTag, WAVE_FORMAT_IEEE_FLOAT);
    }
}

// The mix format made 16-bit PCM in place, as the capture does before initialising.
void makeInt16(WAVEFORMATEX& format) {
    if (WAVEFORMATEXTENSIBLE* extensible = asExtensible(&format)) {
        extensible->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        // The valid bits may not exceed the container size, so the 32 of the float format has to
        // shrink together with wBitsPerSample.
        extensible->Samples.wValidBitsPerSample = 16;
    } else {
        format.wFormatTag = WAVE_FORMAT_PCM;
    }
    format.wBitsPerSample = 16;
    // The derived fields must follow the new sample size: stereo gives 2 * 2 = 4 bytes a frame,
    // and 48000 * 4 = 192000 bytes a second.
    format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
}

TEST_F(WasapiWithServer, OpensTheLoopbackAndEventStreamsOnTheDefaultPlaybackEndpoint) {
    std::shared_ptr<IAudioEndpoint> endpoint = defaultEndpoint(eRender);
    ASSERT_TRUE(endpoint);
    DWORD state = 0;
    ASSERT_EQ(endpoint->getState(&state), S_OK);
    EXPECT_EQ(state, DEVICE_STATE_ACTIVE);

    std::shared_ptr<IAudioClient> loopback;
    std::shared_ptr<IAudioClient> events;
    ASSERT_EQ(endpoint->activate(&loopback), S_OK);
    ASSERT_EQ(endpoint->activate(&events), S_OK);
    // Each activation must give a client of its own, because the two are initialised with
    // different flags and a client can be initialised once.
    ASSERT_NE(loopback, events);

    WaveFormatBlock mix;
    ASSERT_EQ(loopback->getMixFormat(&mix), S_OK);
    ASSERT_TRUE(mix);
    expectFloatStereo48k(*mix);
    makeInt16(*mix);

    UINT32 frames = 0;
    // The size is unknown until initialize() has settled the buffer, so asking early is an error.
    EXPECT_EQ(loopback->getBufferSize(&frames), AUDCLNT_E_NOT_INITIALIZED);
    ASSERT_EQ(loopback->initialize(AUDCLNT_SHAREMODE_SHARED,
                                   AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                   1000000, 0, mix.get()),
              S_OK);
    EXPECT_EQ(loopback->initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK, 1000000,
                                   0, mix.get()),
              AUDCLNT_E_ALREADY_INITIALIZED);
    ASSERT_EQ(loopback->getBufferSize(&frames), S_OK);
    // 100 ms at 48 kHz, or more if the system rounds up.
    EXPECT_GE(frames, 4800u);

    std::shared_ptr<IAudioCaptureClient> capture;
    // Kept in a variable because the expected result depends on the platform the test runs on.
    const HRESULT service = loopback->getCaptureClient(&capture);
    if (korvel::test::runningUnderWine()) {
        // Wine ignores the loopback flag and opens a playback stream, which has no packets.
        EXPECT_EQ(service, AUDCLNT_E_WRONG_ENDPOINT_TYPE);
        EXPECT_FALSE(capture);
    } else {
        EXPECT_EQ(service, S_OK);
    }

    ASSERT_EQ(events->initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                 0, 0, mix.get()),
              S_OK);
    // Event mode without a handle must be refused. The failed start leaves the client stopped, so
    // the handle can still be set and the start repeated.
    EXPECT_EQ(events->start(), AUDCLNT_E_EVENTHANDLE_NOT_SET);
    std::shared_ptr<AutoResetEvent> samplesReady = backend.createEvent();
    ASSERT_TRUE(samplesReady);
    // A null handle is rejected and leaves the client without one; the valid one follows.
    EXPECT_EQ(events->setEventHandle(nullptr), E_INVALIDARG);
    ASSERT_EQ(events->setEventHandle(samplesReady), S_OK);
    ASSERT_EQ(events->start(), S_OK);
    // Once per period of the endpoint, whether or not anything plays.
    int signals = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(5);
    // Three signals show that the event repeats and resets. The one second wait lets the loop look
    // at its deadline even if no signal comes.
    while (signals < 3 && Clock::now() < deadline) {
        if (samplesReady->wait(1000)) {
            ++signals;
        }
    }
    EXPECT_EQ(signals, 3);
    EXPECT_EQ(events->stop(), S_OK);
}

TEST_F(WasapiWithServer, RecordsPacketsFromACaptureEndpoint) {
    // The sink's monitor, the default recording endpoint: where Wine's capture works.
    std::shared_ptr<IAudioEndpoint> endpoint = defaultEndpoint(eCapture);
    // defaultEndpoint has already recorded any failure; this stops the test before a null endpoint
    // is used.
    ASSERT_TRUE(endpoint);
    std::shared_ptr<IAudioClient> client;
    ASSERT_EQ(endpoint->activate(&client), S_OK);
    WaveFormatBlock mix;
    ASSERT_EQ(client->getMixFormat(&mix), S_OK);
    makeInt16(*mix);
    ASSERT_EQ(client->initialize(AUDCLNT_SHAREMODE_SHARED,
                                 AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                 1000000, 0, mix.get()),
              S_OK);
    std::shared_ptr<AutoResetEvent> ready = backend.createEvent();
    // Set between initialize() and start(), the order that event mode requires.
    ASSERT_EQ(client->setEventHandle(ready), S_OK);
    std::shared_ptr<IAudioCaptureClient> capture;
    ASSERT_EQ(client->getCaptureClient(&capture), S_OK);
    ASSERT_TRUE(capture);

    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    // A null output pointer is refused before the stream has started, so no packet can be left
    // held by it.
    EXPECT_EQ(capture->getBuffer(nullptr, &frames, &flags), E_POINTER);
    ASSERT_EQ(client->start(), S_OK);

    // An idle null sink hands its first recorded chunk over late: up to a few seconds.
    UINT32 recorded = 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(8);
    // 4800 frames are 100 ms at 48 kHz.
    while (recorded < 4800 && Clock::now() < deadline) {
        // A timeout is not a failure here: the queue is looked at either way, and the deadline
        // decides.
        ready->wait(500);
        for (;;) {
            const HRESULT hr = capture->getBuffer(&data, &frames, &flags);
            ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
            // The empty result is a success code, so it passes the check above and has to be told
            // apart by value.
            if (hr == AUDCLNT_S_BUFFER_EMPTY) {
                EXPECT_EQ(frames, 0u);
                break;
            }
            ASSERT_NE(data, nullptr);
            recorded += frames;
            // The packet must go back before the next getBuffer, which would otherwise be out of
            // order.
            ASSERT_EQ(capture->releaseBuffer(frames), S_OK);
        }
    }
    EXPECT_GE(recorded, 4800u) << "frames recorded within the deadline";
    EXPECT_EQ(client->stop(), S_OK);
}

TEST_F(WasapiWithServer, RegistersTheStartingThreadWithTheScheduler) {
    DWORD taskIndex = 0;
    std::unique_ptr<ISchedulerTask> task = backend.registerThread("Pro Audio", &taskIndex);
    ASSERT_TRUE(task);
    EXPECT_TRUE(task->setPriorityCritical());
    task.reset();
    // A null task name must give an empty pointer. The earlier task is dropped first, so it cannot
    // be the cause.
    EXPECT_FALSE(backend.registerThread(nullptr, &taskIndex));
}

}  // namespace
}  // namespace korvel::audio_capture
