// The remote-control flag, from the source's metadata frames as ReceiveMetadata takes them.

#include <gtest/gtest.h>

#include <string>

#include "tests/ndi/receiving/HostDriver.h"
#include "tests/support/LogCapture.h"

namespace korvel::test {
namespace {

using ndi_runtime_test::receiverInfo;

// What the capture plug-in announces as its sender's connection metadata.
const char* const CaptureAnnouncement =
    "<korvel_ndi name=\"korvel Capture\"              manufacturer=\"korvel GmbH\"              "
    "version=\"1.000.000\"              remote_control=\"true\" />";

// A korvel_ndi element padded with whitespace to exactly `length` bytes.
std::string padded(const char* value, size_t length) {
    std::string text = std::string("<korvel_ndi remote_control=\"") + value + "\"";
    text.append(length - text.size() - 2, ' ');
    return text + "/>";
}

class MetadataTest : public HostTest {
protected:
    int32_t createVideoReceiver(const RemoteSender& sender) {
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        return createReceiver(sender, settings);
    }

    // ReceiveMetadata's flag; the call must succeed.
    bool receive(int32_t id) {
        const NDIReceiverData record = data(id);
        bool flag = false;
        EXPECT_EQ(0, ReceiveMetadata(&record, &flag));
        return flag;
    }
};

TEST_F(MetadataTest, CapturePluginAnnouncementEnablesRemoteControl) {
    RemoteSender sender("capture");
    NDIlib_metadata_frame_t announcement;
    announcement.p_data = const_cast<char*>(CaptureAnnouncement);
    NDIlib_send_add_connection_metadata(sender.instance(), &announcement);

    const int32_t id = createVideoReceiver(sender);
    const NDIReceiverData record = data(id);
    ASSERT_EQ(0, StartReceiving(&record));
    ASSERT_TRUE(sender.waitForConnection());

    EXPECT_TRUE(receive(id));
    NDIReceiverData out = data(id);
    ASSERT_EQ(0, GetReceiverData(&out));
    EXPECT_TRUE(out.remoteControlEnabled);

    // Nothing waiting any more: the last value stays.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(receive(id));
    }
    const auto counts = receiverInfo(newestReceiver(sender.fullName()).instance).counters.metadata;
    EXPECT_EQ(counts.captured, counts.freed);
    EXPECT_GE(counts.captured, 1);
}

TEST_F(MetadataTest, BooleanSpellingsAndOtherTexts) {
    RemoteSender sender("texts");
    const int32_t id = createVideoReceiver(sender);
    const NDIlib_recv_instance_t instance = newestReceiver(sender.fullName()).instance;
    ASSERT_NE(nullptr, instance);

    const struct {
        bool before;
        const char* text;
        bool after;
    } cases[] = {
        {false, "<korvel_ndi remote_control=\"1\"/>", true},
        {false, "<korvel_ndi remote_control=\"TRUE\"/>", true},
        {false, "<korvel_ndi remote_control=\"True\"/>", true},
        {false, "<korvel_ndi remote_control=\"true\"/>", true},
        {false, "<korvel_ndi remote_control=\"-3\"/>", true},
        {false, "<korvel_ndi remote_control=\"0x1A\"/>", true},
        {true, "<korvel_ndi remote_control=\"0\"/>", false},
        {true, "<korvel_ndi remote_control=\"0x0\"/>", false},
        {true, "<korvel_ndi remote_control=\"false\"/>", false},
        {true, "<korvel_ndi remote_control=\"False\"/>", false},
        {true, "<korvel_ndi remote_control=\"FALSE\"/>", false},
        // Not a boolean, or no attribute: cleared.
        {true, "<korvel_ndi remote_control=\"yes\"/>", false},
        {true, "<korvel_ndi remote_control=\"\"/>", false},
        {true, "<korvel_ndi name=\"x\"/>", false},
        // Whitespace of any kind between the attributes.
        {false, "<korvel_ndi\n\tname=\"a\"\r\n remote_control=\"true\"\t/>", true},
        // The first korvel_ndi element counts, wherever it stands.
        {false, "<a/><korvel_ndi remote_control=\"true\"/>", true},
        {false, "<korvel_ndi remote_control=\"true\"/><korvel_ndi remote_control=\"0\"/>", true},
        // Other elements, nested ones, other case and text that is no XML leave the flag.
        {true, "<ndi_product name=\"x\"/>", true},
        {false, "<ndi_product name=\"x\"/>", false},
        {true, "<outer><korvel_ndi remote_control=\"0\"/></outer>", true},
        {true, "<Korvel_NDI remote_control=\"0\"/>", true},
        {true, "not xml at all", true},
        {true, "<korvel_ndi remote_control=\"0\"", true},
        {true, "", true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ndi_runtime_test::injectMetadataFrame(
            instance, c.before ? "<korvel_ndi remote_control=\"true\"/>"
                               : "<korvel_ndi remote_control=\"false\"/>"));
        ASSERT_EQ(c.before, receive(id)) << c.text;
        ASSERT_TRUE(ndi_runtime_test::injectMetadataFrame(instance, c.text));
        EXPECT_EQ(c.after, receive(id)) << c.text;
        NDIReceiverData out = data(id);
        ASSERT_EQ(0, GetReceiverData(&out));
        EXPECT_EQ(c.after, out.remoteControlEnabled) << c.text;
    }

    // A frame without text, and no frame at all, change nothing.
    ASSERT_TRUE(ndi_runtime_test::injectMetadataFrame(instance, nullptr));
    EXPECT_TRUE(receive(id));
    EXPECT_TRUE(receive(id));

    // Every frame taken was given back, on its instance.
    const auto counters = receiverInfo(instance).counters;
    EXPECT_EQ(2 * static_cast<int64_t>(sizeof(cases) / sizeof(cases[0])) + 1,
              counters.metadata.captured);
    EXPECT_EQ(counters.metadata.captured, counters.metadata.freed);
    EXPECT_EQ(0, counters.badFrees);
}

// Parsing time grows with the square of the attributes of one element, so a text longer
// than 4096 bytes is refused before it is parsed: the flag stays, the frame goes back, and
// the refusal is logged once for the receiver.
TEST_F(MetadataTest, TextsLongerThan4096BytesAreIgnoredUnparsed) {
    RemoteSender sender("long texts");
    const int32_t id = createVideoReceiver(sender);
    const NDIlib_recv_instance_t instance = newestReceiver(sender.fullName()).instance;
    ASSERT_NE(nullptr, instance);

    // What makes the parser slow: one element with many distinct attributes (at 869 kB
    // it took 20 s).
    std::string attributes = "<korvel_ndi remote_control=\"true\"";
    for (int i = 0; attributes.size() < 50000; ++i) {
        attributes += " a" + std::to_string(i) + "=\"\"";
    }
    attributes += "/>";

    LogCapture capture;
    const struct {
        std::string text;
        bool after;
    } cases[] = {
        {padded("true", 4096), true},
        {padded("false", 4097), true},
        {padded("false", 4096), false},
        {padded("true", 100000), false},
        {attributes, false},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ndi_runtime_test::injectMetadataFrame(instance, c.text.c_str()));
        EXPECT_EQ(c.after, receive(id)) << c.text.size() << " bytes";
    }
    EXPECT_EQ(1u, capture.count("Metadata from source '" + sender.fullName() +
                                "' ignored: longer than 4096 bytes"));
    const auto counters = receiverInfo(instance).counters;
    EXPECT_EQ(5, counters.metadata.captured);
    EXPECT_EQ(5, counters.metadata.freed);
}

// A runtime may hand out a text without its terminating zero: it is read no further than
// the frame's length, as the text of that length (ASan sees any byte read past it).
TEST_F(MetadataTest, TextsWithoutTheirTerminatingZeroAreReadUpToTheirLength) {
    RemoteSender sender("unterminated");
    const int32_t id = createVideoReceiver(sender);
    const NDIlib_recv_instance_t instance = newestReceiver(sender.fullName()).instance;
    ASSERT_NE(nullptr, instance);

    LogCapture capture;
    const struct {
        const char* name;
        std::string bytes;
        bool after;
    } cases[] = {
        {"a whole element", "<korvel_ndi remote_control=\"true\"/>", true},
        {"a zero inside the length ends the text",
         std::string("<korvel_ndi remote_control=\"false\"/>\0<korvel_ndi remote_control=\"1\"/>",
                     69),
         false},
        {"the element cut by the length", "<korvel_ndi remote_control=\"1\"", false},
        {"4096 bytes", padded("true", 4096), true},
        {"4097 bytes are too long", padded("false", 4097), true},
        {"one byte", "<", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ndi_runtime_test::injectUnterminatedMetadataFrame(
            instance, c.bytes.data(), static_cast<int>(c.bytes.size())));
        EXPECT_EQ(c.after, receive(id));
    }
    EXPECT_EQ(1u, capture.count("ignored: longer than 4096 bytes"));
    const auto counters = receiverInfo(instance).counters;
    EXPECT_EQ(6, counters.metadata.captured);
    EXPECT_EQ(6, counters.metadata.freed);
    EXPECT_EQ(0, counters.badFrees);
}

TEST_F(MetadataTest, FlagSurvivesStopAndRecreation) {
    RemoteSender sender("kept");
    const int32_t id = createVideoReceiver(sender);
    const NDIReceiverData record = data(id);
    ASSERT_TRUE(ndi_runtime_test::injectMetadataFrame(newestReceiver(sender.fullName()).instance,
                                                      "<korvel_ndi remote_control=\"1\"/>"));
    ASSERT_TRUE(receive(id));
    ASSERT_EQ(0, StopReceiving(&record));
    ASSERT_EQ(0, SetColorFormat(&record, NDIColorFormat::Fastest));
    EXPECT_TRUE(receive(id));
}

}  // namespace
}  // namespace korvel::test
