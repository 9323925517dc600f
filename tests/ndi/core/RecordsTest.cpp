/*
 * Pins down the values, texts and memory layouts of the NDI records that the plug-in shares with
 * its host and with the runtime. The text tests feed raw integers through expectTexts, so
 * undeclared enum values are covered as well as named ones. The layout tests copy default records
 * into plain bytes and compare them, because the host reads them by position and a moved or
 * resized field would go unnoticed by the compiler.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ndi/core/NDIRecords.h"

namespace {

// Holds the raw integer instead of an Enum so that tables can list values the enum does not name.
// The template parameter serves only to select the enum type in expectTexts.
template <typename Enum>
struct TextCase {
    int32_t value;
    const char* text;
};

template <typename Enum>
void expectTexts(const std::vector<TextCase<Enum>>& cases) {
    for (const auto& c : cases) {
        // The cast picks the toString overload for Enum, and EXPECT_STREQ compares the characters,
        // not the pointers.
        EXPECT_STREQ(toString(static_cast<Enum>(c.value)), c.text) << "value " << c.value;
    }
}

// Returns the record exactly as it lies in memory, padding included. Record must be trivially
// copyable for the memcpy to be meaningful.
template <typename Record>
std::vector<uint8_t> bytesOf(const Record& record) {
    std::vector<uint8_t> bytes(sizeof(Record));
    std::memcpy(bytes.data(), &record, sizeof(Record));
    return bytes;
}

}  // namespace

TEST(NDIRecords, ColorFormatTextsIncludingUnnamedAndUnknownValues) {
    // Values 1 to 3 share one text, so a text cannot be turned back into a unique value. 4, 101
    // and -1 lie just outside the named values.
    expectTexts<NDIColorFormat>({{0, "BGRX_BGRA"},
                                 {1, "UYVY_BGRA"},
                                 {2, "UYVY_BGRA"},
                                 {3, "UYVY_BGRA"},
                                 {100, "Fastest"},
                                 {4, "[Unknown NDI Color Format]"},
                                 {101, "[Unknown NDI Color Format]"},
                                 {-1, "[Unknown NDI Color Format]"}});
}

TEST(NDIRecords, BandwidthTexts) {
    expectTexts<NDIBandwidth>({{0, "Lowest"},
                               {10, "AudioOnly"},
                               {100, "Highest"},
                               {-10, "[Unknown NDI Bandwidth]"},
                               {1, "[Unknown NDI Bandwidth]"}});
}

TEST(NDIRecords, FourCCTextsAreTheFourLetters) {
    // Read from the lowest byte up, 0x59565955 is 55 59 56 59, which is "UYVY" in ASCII.
    expectTexts<NDIFourCC>(
        {{0x59565955, "UYVY"},
         {0x41565955, "UYVA"},
         {0x41524742, "BGRA"},
         {0x58524742, "BGRX"},
         {0x41424752, "RGBA"},
         {0x58424752, "RGBX"},
         {static_cast<int32_t>(NDIlib_FourCC_video_type_NV12), "[Unknown NDI FourCC]"},
         {0, "[Unknown NDI FourCC]"}});
    // The value is the letters read as a little-endian number.
    int32_t value = static_cast<int32_t>(NDIFourCC::BGRX);
    // memcmp sees bytes in memory order, so this also relies on the machine storing integers
    // lowest byte first.
    EXPECT_EQ(std::memcmp(&value, "BGRX", 4), 0);
}

TEST(NDIRecords, StreamTypeAndBooleanTexts) {
    expectTexts<NDIStreamType>({{0, "Main"},
                                {1, "Video"},
                                {2, "Audio"},
                                {3, "[Unknown NDIStreamType]"},
                                {-1, "[Unknown NDIStreamType]"}});
    EXPECT_STREQ(toYesNo(true), "yes");
    EXPECT_STREQ(toYesNo(false), "no");
}

TEST(NDIRecords, BytesPerPixelAndKnownLayoutsFollowTheFourCC) {
    struct Case {
        int32_t fourCC;
        bool known;
        uint32_t bytesPerPixel;
    };
    // Unknown codes still report 4 bytes per pixel, so the size alone does not tell whether a
    // layout can be handled; isKnownFourCC has to be asked.
    const Case cases[] = {
        {static_cast<int32_t>(NDIFourCC::UYVY), true, 2},
        {static_cast<int32_t>(NDIFourCC::UYVA), true, 2},
        {static_cast<int32_t>(NDIFourCC::BGRA), true, 4},
        {static_cast<int32_t>(NDIFourCC::BGRX), true, 4},
        {static_cast<int32_t>(NDIFourCC::RGBA), true, 4},
        {static_cast<int32_t>(NDIFourCC::RGBX), true, 4},
        // Codes of the runtime the plug-ins cannot lay out, and no code at all.
        {NDIlib_FourCC_video_type_NV12, false, 4},
        {NDIlib_FourCC_video_type_P216, false, 4},
        {0, false, 4},
    };
    for (const Case& c : cases) {
        const auto fourCC = static_cast<NDIFourCC>(c.fourCC);
        EXPECT_EQ(isKnownFourCC(fourCC), c.known) << std::hex << c.fourCC;
        EXPECT_EQ(getBytesPerPixel(fourCC), c.bytesPerPixel) << std::hex << c.fourCC;
    }
}

TEST(NDIRecords, SourceEqualityComparesBothStringsExactly) {
    const NDISource a{"HOST (camera)", "10.0.0.1:5961"};
    EXPECT_EQ(a, NDISource("HOST (camera)", "10.0.0.1:5961"));
    EXPECT_NE(a, NDISource("HOST (camera)", "10.0.0.2:5961"));  // address only
    EXPECT_NE(a, NDISource("HOST (Camera)", "10.0.0.1:5961"));  // case matters
    EXPECT_NE(a, NDISource("HOST (camera) ", "10.0.0.1:5961"));
    // An embedded NUL is part of the bytes compared.
    EXPECT_NE(NDISource(std::string("a\0b", 3), ""), NDISource("a", ""));
    const NDISource empty;
    EXPECT_TRUE(empty.name.empty() && empty.urlAddress.empty());
    EXPECT_EQ(empty, NDISource("", ""));
}

// What the host sees when it copies a default record byte for byte.
TEST(NDIRecords, DefaultRecordsAsTheHostSeesThem) {
    // Comparing vectors checks the length too: the record must be exactly 16 bytes, and its last
    // four hold 100 with the lowest byte first.
    EXPECT_EQ(bytesOf(NDIReceiverSettings{}),
              (std::vector<uint8_t>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 100, 0, 0, 0}));
    EXPECT_EQ(bytesOf(NDISenderSettings{}), (std::vector<uint8_t>{1, 1, 1}));

    const VideoDescription description;
    EXPECT_EQ(description.width, 0u);
    EXPECT_EQ(description.height, 0u);
    EXPECT_EQ(description.bytesPerPixel, 4u);
    EXPECT_EQ(description.fourCC, NDIFourCC::BGRA);
    EXPECT_FLOAT_EQ(description.frameRate, 60.0f);
    const std::vector<uint8_t> bytes = bytesOf(description);
    // Fixes the FourCC at byte offset 12 of the record.
    EXPECT_EQ(std::memcmp(bytes.data() + 12, "BGRA", 4), 0);

    // The host's source record is the runtime's source entry.
    const char* name = "n";
    const char* url = "u";
    NDISourceInfo info{name, url};
    NDIlib_source_t entry;
    // A raw copy works only if both structs hold the two pointers in the same order and at the
    // same offsets; swapped fields would show the address as the name.
    std::memcpy(static_cast<void*>(&entry), &info, sizeof(entry));
    EXPECT_EQ(entry.p_ndi_name, name);
    EXPECT_EQ(entry.p_url_address, url);
}
