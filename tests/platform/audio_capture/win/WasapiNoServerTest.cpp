#include "platform/audio_capture/win/WasapiLoopbackBackend.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/audio_capture/win/WasapiFormat.h"
#include "tests/platform/audio_capture/win/ComApartment.h"
#include "tests/support/win/WinePlatform.h"

namespace korvel::audio_capture {
namespace {

TEST(LoopbackBackend, TheFactoryMakesThePlatformsBackend) {
    EXPECT_TRUE(std::dynamic_pointer_cast<WasapiLoopbackBackend>(LoopbackBackend::createDefault()));
}

// With no sound server Wine has no playback endpoint: the capture's "no playback
// device" path, with the code the capture reports.
TEST(WasapiWithoutServer, HasNoDefaultPlaybackDevice) {
    ASSERT_TRUE(korvel::test::runningUnderWine()) << "a sound server is Wine's device";
    ASSERT_FALSE(korvel::test::hasSoundServer());
    ComApartment apartment;
    ASSERT_EQ(apartment.result(), S_OK);
    WasapiLoopbackBackend backend;
    const OpenResult opened = backend.open();
    EXPECT_FALSE(opened.stream);
    EXPECT_EQ(opened.failure.step, LoopbackStep::DefaultDevice);
    EXPECT_EQ(opened.failure.code, static_cast<HRESULT>(0x80070490));
}

TEST(WasapiWithoutServer, TheEnumeratorNeedsComOnTheThread) {
    WasapiLoopbackBackend backend;
    const OpenResult opened = backend.open();
    EXPECT_FALSE(opened.stream);
    EXPECT_EQ(opened.failure.step, LoopbackStep::DeviceEnumerator);
    EXPECT_EQ(opened.failure.code, CO_E_NOTINITIALIZED);
}

struct Coercion {
    const char* name;
    WORD tag;
    GUID subFormat;  // extensible only
    DWORD rate;
    WORD channels;
    WORD bits;
    FormatConversion conversion;
    WORD blockAlign;
    DWORD bytesPerSecond;
    WORD bitsAfter;
    WORD validBitsAfter;  // extensible only
};

// A float mix format becomes 16-bit PCM in place; any other is kept, and says why.
TEST(WasapiFormat, FloatMixFormatsBecome16BitPcmAndOthersAreKept) {
    const Coercion cases[] = {
        {"float",
         WAVE_FORMAT_IEEE_FLOAT,
         {},
         48000,
         2,
         32,
         FormatConversion::Int16,
         4,
         192000,
         16,
         0},
        {"extensible float", WAVE_FORMAT_EXTENSIBLE, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, 2, 32,
         FormatConversion::Int16, 4, 192000, 16, 16},
        {"extensible pcm 24", WAVE_FORMAT_EXTENSIBLE, KSDATAFORMAT_SUBTYPE_PCM, 44100, 2, 24,
         FormatConversion::UnknownSubFormat, 6, 264600, 24, 24},
        {"pcm 16",
         WAVE_FORMAT_PCM,
         {},
         44100,
         1,
         16,
         FormatConversion::UnknownFormatTag,
         2,
         88200,
         16,
         0},
    };
    for (const Coercion& c : cases) {
        SCOPED_TRACE(c.name);
        WAVEFORMATEXTENSIBLE format{};
        format.Format.wFormatTag = c.tag;
        format.Format.nChannels = c.channels;
        format.Format.nSamplesPerSec = c.rate;
        format.Format.wBitsPerSample = c.bits;
        format.Format.nBlockAlign = static_cast<WORD>(c.channels * c.bits / 8);
        format.Format.nAvgBytesPerSec = c.rate * format.Format.nBlockAlign;
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            format.Format.cbSize = sizeof(format) - sizeof(WAVEFORMATEX);
            format.Samples.wValidBitsPerSample = c.bits;
            format.SubFormat = c.subFormat;
        }
        EXPECT_EQ(coerceToInt16(format.Format), c.conversion);
        EXPECT_EQ(format.Format.wBitsPerSample, c.bitsAfter);
        EXPECT_EQ(format.Format.nBlockAlign, c.blockAlign);
        EXPECT_EQ(format.Format.nAvgBytesPerSec, c.bytesPerSecond);
        const AudioFormat described = describeFormat(format.Format);
        EXPECT_EQ(described.sampleRate, c.rate);
        EXPECT_EQ(described.channels, c.channels);
        EXPECT_EQ(described.bitsPerSample, c.bitsAfter);
        EXPECT_EQ(described.encoding, SampleEncoding::Integer);
        if (c.tag == WAVE_FORMAT_EXTENSIBLE) {
            EXPECT_TRUE(format.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
            EXPECT_EQ(format.Samples.wValidBitsPerSample, c.validBitsAfter);
        } else {
            EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_PCM);
        }
    }
}

}  // namespace
}  // namespace korvel::audio_capture
