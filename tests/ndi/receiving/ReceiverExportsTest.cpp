// The receiver exports as the host calls them, seen from the runtime's records and from
// the remote sender's side.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "ndi/receiving/NDIReceiver.h"
#include "tests/ndi/receiving/HostDriver.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"

namespace korvel::test {
namespace {

using ndi_runtime_test::receiverInfo;

// Holds what the tests share beyond HostTest: a settings baseline without audio. Tests then change
// single fields of their own copy, so a difference in the outcome can be traced to that field.
class ReceiverExportsTest : public HostTest {
protected:
    // Returned by value, so a change in one test cannot reach another. Fields left at their
    // defaults arrive at the runtime as colour format 0 and bandwidth 100, the starting point the
    // re-creation tests compare with.
    NDIReceiverSettings videoOnly() const {
        NDIReceiverSettings settings;
        settings.receiveAudio = false;
        return settings;
    }

    static bool contains(const std::vector<std::string>& texts, const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
};

TEST_F(ReceiverExportsTest, NewReceiverReportsAnEmptyBgraDescription) {
    RemoteSender sender("fresh");
    const int32_t id = createReceiver(sender, videoOnly());
    ASSERT_EQ(0, id);

    // The record is filled with wrong values first. A GetReceiverData that returned 0 without
    // writing would otherwise pass, because a default record could already look like a fresh
    // receiver.
    NDIReceiverData record = data(id);
    record.width = 7;
    record.height = 7;
    record.textureFormat = TextureFormat::RGBA32;
    record.receivingVideo = true;
    ASSERT_EQ(0, GetReceiverData(&record));
    EXPECT_EQ(0u, record.width);
    EXPECT_EQ(0u, record.height);
    EXPECT_EQ(TextureFormat::BGRA32, record.textureFormat);
    EXPECT_FALSE(record.receivingVideo);
    EXPECT_FALSE(record.firstFrameCaptured);
    EXPECT_FALSE(record.remoteControlEnabled);
    // The id is the input that selects the receiver, so it has to survive the call that overwrites
    // the other fields.
    EXPECT_EQ(id, record.id);

    // Created, not started: the instance exists but is disconnected.
    const auto info = newestReceiver(sender.fullName());
    EXPECT_TRUE(info.alive);
    EXPECT_FALSE(info.connected);
    EXPECT_EQ(sender.fullName(), info.name);
    // Default settings as the runtime sees them: 0 is BGRX_BGRA and 100 is Highest.
    // SettingSettersRecreateWhenTheValueChanges relies on this when it sets exactly these two and
    // expects no new instance.
    EXPECT_EQ(0, info.colorFormat);
    EXPECT_EQ(100, info.bandwidth);
}

TEST_F(ReceiverExportsTest, GetOrCreateRecreatesOnlyForColorFormatOrBandwidth) {
    RemoteSender sender("settings");
    NDIReceiverSettings settings = videoOnly();
    const int32_t id = createReceiver(sender, settings);
    ASSERT_GE(id, 0);
    // One creation so far. The loop below checks differences against the count taken before each
    // case, so this baseline shows that the first call made a single instance.
    ASSERT_EQ(1, countJournal("NDIlib_recv_create_v3"));

    struct Case {
        const char* what;
        std::function<void(NDIReceiverSettings&)> change;
        bool recreates;
        int colorFormat;
        int bandwidth;
    };
    // The cases build on each other, because each change is applied to the same settings object.
    // Bandwidth 0 from the fourth row therefore stays in the rows after it: the instance goes from
    // (0, 100) to (0, 0), then (1, 0), then (3, 0). Reordering the rows changes the expected
    // numbers.
    const Case cases[] = {
        {"same settings", [](NDIReceiverSettings&) {}, false, 0, 100},
        {"other receiveAudio", [](NDIReceiverSettings& s) { s.receiveAudio = true; }, false, 0,
         100},
        {"other allowVideoFields and timeout",
         [](NDIReceiverSettings& s) {
             s.allowVideoFields = false;
             s.audioTimeout = 50;
         },
         false, 0, 100},
        {"other bandwidth", [](NDIReceiverSettings& s) { s.bandwidth = NDIBandwidth::Lowest; },
         true, 0, 0},
        {"other colour format",
         [](NDIReceiverSettings& s) { s.colorFormat = NDIColorFormat::UYVY_BGRA; }, true, 1, 0},
        {"unnamed colour format 3",
         [](NDIReceiverSettings& s) { s.colorFormat = static_cast<NDIColorFormat>(3); }, true, 3,
         0},
    };
    for (const Case& c : cases) {
        c.change(settings);
        const int before = countJournal("NDIlib_recv_create_v3");
        // The id stays the same whether or not the case re-creates: what is replaced is the
        // runtime instance inside the receiver, not the receiver the host knows.
        EXPECT_EQ(id, createReceiver(sender, settings)) << c.what;
        EXPECT_EQ(before + (c.recreates ? 1 : 0), countJournal("NDIlib_recv_create_v3")) << c.what;
        const auto info = newestReceiver(sender.fullName());
        EXPECT_EQ(c.colorFormat, info.colorFormat) << c.what;
        EXPECT_EQ(c.bandwidth, info.bandwidth) << c.what;
    }
    // A re-created instance connects at once, although the receiver was never started;
    // every instance gets the tally and the acceleration request.
    EXPECT_TRUE(newestReceiver(sender.fullName()).connected);
    // Four creations by now, the first one and three re-creations, so four tallies and four
    // metadata sends. Comparing the counts catches an instance that was created without either.
    EXPECT_EQ(countJournal("NDIlib_recv_create_v3"), countJournal("NDIlib_recv_set_tally"));
    EXPECT_EQ(countJournal("NDIlib_recv_create_v3"), countJournal("NDIlib_recv_send_metadata"));
    // Of the four instances just one is alive, so each re-creation also gave up the instance it
    // replaced.
    EXPECT_EQ(1, ndi_runtime_test::libraryState().liveReceivers);
}

// Ids in order: a gets 0, b gets 1, the refused creation for c uses up 2, d gets 3, a is found
// again under 0, and c finally gets 4. An id that was used up is not handed out later.
TEST_F(ReceiverExportsTest, IdsGrowAndAFailedCreationConsumesOne) {
    RemoteSender a("a"), b("b"), c("c"), d("d");
    EXPECT_EQ(0, createReceiver(a, videoOnly()));
    EXPECT_EQ(1, createReceiver(b, videoOnly()));

    LogCapture capture;
    // The refusal applies to the next creation alone, which is why d can be created below without
    // resetting anything.
    ndi_runtime_test::failRecvCreate(ndi_runtime_test::CreateFailure::Next);
    const NDISourceInfo source = c.sourceInfo();
    const NDIReceiverSettings settings = videoOnly();
    NDIReceiverData record;
    // 77 is a marker no receiver here has. Finding it unchanged after the failure shows that the
    // record is written on success only.
    record.id = 77;
    EXPECT_EQ(1, GetOrCreateReceiver(&source, &settings, &record));
    EXPECT_EQ(77, record.id);
    EXPECT_TRUE(capture.contains(
        korvel::logging::Error, "Failed to create NDI receiver for source '" + c.fullName() + "'"));

    EXPECT_EQ(3, createReceiver(d, videoOnly()));
    // The existing receiver of a source is reused.
    EXPECT_EQ(0, createReceiver(a, videoOnly()));
    // The failed attempt left nothing registered for c. Had it done so, this call would have found
    // that entry and returned its id instead of a new one.
    EXPECT_EQ(4, createReceiver(c, videoOnly()));
}

TEST_F(ReceiverExportsTest, UnknownIdsAndNullArgumentsFailWithoutEffect) {
    RemoteSender sender("known");
    const int32_t id = createReceiver(sender, videoOnly());
    ASSERT_EQ(0, id);
    // Id 0 is the only one handed out in this test, so 5 refers to no receiver.
    const NDIReceiverData unknown = data(5);
    NDIReceiverData unknownOut = data(5);
    const NDIReceiverSettings settings = videoOnly();
    const NDISourceInfo source = sender.sourceInfo();
    NDIReceiverData out = data(id);
    // Starts as true, and handle as null, so that a refused call which still wrote its output
    // would show up in the checks after the loop.
    bool flag = true;
    NDIReceiver* handle = nullptr;

    LogCapture capture;
    capture.clear();
    const int createsBefore = countJournal("NDIlib_recv_create_v3");
    // The entries capture by reference and run later, in the loop, so they share out, flag and
    // handle. The rows with a null argument use the known receiver for the rest, so the null is
    // the one reason left for the refusal.
    const struct {
        const char* call;
        std::function<int32_t()> run;
    } calls[] = {
        {"GetReceiver unknown", [&] { return GetReceiver(&unknown, &handle); }},
        {"StartReceiving unknown", [&] { return StartReceiving(&unknown); }},
        {"StopReceiving unknown", [&] { return StopReceiving(&unknown); }},
        {"DestroyReceiver unknown", [&] { return DestroyReceiver(&unknown); }},
        {"SetTally unknown", [&] { return SetTally(&unknown, true, true); }},
        {"SetColorFormat unknown",
         [&] { return SetColorFormat(&unknown, NDIColorFormat::Fastest); }},
        {"SetBandwidth unknown", [&] { return SetBandwidth(&unknown, NDIBandwidth::Lowest); }},
        {"ChangeSettings unknown", [&] { return ChangeSettings(&unknown, &settings); }},
        {"SetReceiverVolume unknown", [&] { return SetReceiverVolume(&unknown, 0.5f); }},
        {"ReceiveMetadata unknown", [&] { return ReceiveMetadata(&unknown, &flag); }},
        {"GetReceiverData unknown", [&] { return GetReceiverData(&unknownOut); }},
        {"GetOrCreateReceiver null source",
         [&] { return GetOrCreateReceiver(nullptr, &settings, &out); }},
        {"GetOrCreateReceiver null settings",
         [&] { return GetOrCreateReceiver(&source, nullptr, &out); }},
        {"GetOrCreateReceiver null data",
         [&] { return GetOrCreateReceiver(&source, &settings, nullptr); }},
        {"GetReceiver null data", [&] { return GetReceiver(nullptr, &handle); }},
        {"GetReceiver null out", [&] { return GetReceiver(&out, nullptr); }},
        {"StartReceiving null", [] { return StartReceiving(nullptr); }},
        {"StopReceiving null", [] { return StopReceiving(nullptr); }},
        {"DestroyReceiver null", [] { return DestroyReceiver(nullptr); }},
        {"SetTally null", [] { return SetTally(nullptr, true, false); }},
        {"SetColorFormat null", [] { return SetColorFormat(nullptr, NDIColorFormat::Fastest); }},
        {"SetBandwidth null", [] { return SetBandwidth(nullptr, NDIBandwidth::Lowest); }},
        {"ChangeSettings null data", [&] { return ChangeSettings(nullptr, &settings); }},
        {"ChangeSettings null settings", [&] { return ChangeSettings(&out, nullptr); }},
        {"SetReceiverVolume null", [] { return SetReceiverVolume(nullptr, 1.0f); }},
        {"ReceiveMetadata null data", [&] { return ReceiveMetadata(nullptr, &flag); }},
        {"ReceiveMetadata null out", [&] { return ReceiveMetadata(&out, nullptr); }},
        {"GetReceiverData null", [] { return GetReceiverData(nullptr); }},
    };
    for (const auto& call : calls) {
        EXPECT_EQ(1, call.run()) << call.call;
    }
    EXPECT_EQ(nullptr, handle);
    EXPECT_TRUE(flag);
    EXPECT_EQ(0u, unknownOut.width);
    EXPECT_EQ(createsBefore, countJournal("NDIlib_recv_create_v3"));
    // These refusals are silent, unlike a creation the runtime refuses, which writes an error
    // line. A host that polls with an old record does not fill the log.
    EXPECT_TRUE(capture.lines().empty());
    // The known receiver was not touched.
    EXPECT_EQ(0, GetReceiverData(&out));
    // The same handle variable that stayed null through the refused calls is now filled, which
    // shows that the null came from the refusals and not from a GetReceiver that never writes.
    EXPECT_EQ(0, GetReceiver(&out, &handle));
    EXPECT_NE(nullptr, handle);
}

// Two receivers are needed here: one is destroyed by its record, and the other proves that this
// removed no more than the one asked for.
TEST_F(ReceiverExportsTest, DestroyedReceiverIsGoneForEveryExport) {
    RemoteSender first("first"), second("second");
    const int32_t id = createReceiver(first, videoOnly());
    const int32_t other = createReceiver(second, videoOnly());
    const NDIReceiverData record = data(id);
    const NDIReceiverData otherRecord = data(other);
    const auto instance = newestReceiver(first.fullName()).instance;

    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(2, ndi_runtime_test::libraryState().liveReceivers);
    EXPECT_EQ(0, DestroyReceiver(&record));
    EXPECT_EQ(1, ndi_runtime_test::libraryState().liveReceivers);
    EXPECT_EQ(id, record.id);
    // The host still holds its record after the destroy, and the record still carries the id. The
    // id no longer resolves, so using or destroying it again gives 1 like an unknown id.
    EXPECT_EQ(1, StartReceiving(&record));
    EXPECT_EQ(1, DestroyReceiver(&record));
    EXPECT_EQ(0, StartReceiving(&otherRecord));

    EXPECT_EQ(0, DestroyReceivers());
    EXPECT_EQ(1, StartReceiving(&otherRecord));
    // With nothing left to destroy the call still succeeds, so the host may call it again at any
    // point of its shutdown.
    EXPECT_EQ(0, DestroyReceivers());
    EXPECT_EQ(0, ndi_runtime_test::libraryState().liveReceivers);
}

TEST_F(ReceiverExportsTest, SettingSettersRecreateWhenTheValueChanges) {
    RemoteSender sender("setters");
    const int32_t id = createReceiver(sender, videoOnly());
    const NDIReceiverData record = data(id);
    const auto firstInstance = newestReceiver(sender.fullName()).instance;

    LogCapture capture;
    // Both values equal the stored ones, so the setters return 0 without touching the runtime: the
    // same instance remains and no creation is logged.
    EXPECT_EQ(0, SetColorFormat(&record, NDIColorFormat::BGRX_BGRA));
    EXPECT_EQ(0, SetBandwidth(&record, NDIBandwidth::Highest));
    EXPECT_EQ(firstInstance, newestReceiver(sender.fullName()).instance);
    EXPECT_EQ(0u, capture.count("Created NDI receiver"));

    // The receiver is stopped first, so the connection seen below can only come from the
    // re-creation itself, not from an earlier start.
    ASSERT_EQ(0, StopReceiving(&record));
    EXPECT_EQ(0, SetColorFormat(&record, NDIColorFormat::UYVY_BGRA));
    auto info = newestReceiver(sender.fullName());
    EXPECT_NE(firstInstance, info.instance);
    EXPECT_EQ(1, ndi_runtime_test::libraryState().liveReceivers);
    EXPECT_EQ(1, info.colorFormat);
    EXPECT_TRUE(info.connected);
    EXPECT_TRUE(
        capture.contains(korvel::logging::Info,
                         "Created NDI receiver for source '" + sender.fullName() +
                             "' (Bandwith:Highest, ColorFormat:UYVY_BGRA, Audio:no, MetaData:yes, "
                             "AllowFields:yes)"));

    // No name exists for -10 in NDIBandwidth, yet the number is not refused: it reaches the
    // runtime as it is, and only the log falls back to a placeholder text.
    EXPECT_EQ(0, SetBandwidth(&record, static_cast<NDIBandwidth>(-10)));
    EXPECT_EQ(-10, newestReceiver(sender.fullName()).bandwidth);
    EXPECT_TRUE(capture.contains(korvel::logging::Info, "Bandwith:[Unknown NDI Bandwidth]"));

    // Identical settings still re-create.
    const int before = countJournal("NDIlib_recv_create_v3");
    // Repeats what the setters have left in the receiver, UYVY_BGRA and -10, so ChangeSettings is
    // given nothing new. Unlike the setters and GetOrCreateReceiver it does not compare first, and
    // the creation count grows by one.
    NDIReceiverSettings same = videoOnly();
    same.colorFormat = NDIColorFormat::UYVY_BGRA;
    same.bandwidth = static_cast<NDIBandwidth>(-10);
    EXPECT_EQ(0, ChangeSettings(&record, &same));
    EXPECT_EQ(before + 1, countJournal("NDIlib_recv_create_v3"));
}

TEST_F(ReceiverExportsTest, FailedRecreationKeepsTheReceiverUntilALaterChangeSucceeds) {
    RemoteSender sender("fragile");
    const int32_t id = createReceiver(sender, videoOnly());
    const NDIReceiverData record = data(id);
    ASSERT_EQ(0, StartReceiving(&record));

    ndi_runtime_test::failRecvCreate(ndi_runtime_test::CreateFailure::Next);
    EXPECT_EQ(1, SetColorFormat(&record, NDIColorFormat::Fastest));
    // The count is 0 and not 1: the old instance is gone even though its replacement was refused.
    // The receiver does not fall back to it.
    EXPECT_EQ(0, ndi_runtime_test::libraryState().liveReceivers);

    // Registered without an instance: the exports work and touch no runtime instance.
    ndi_runtime_test::clearJournal();
    NDIReceiverData out = data(id);
    bool flag = true;
    EXPECT_EQ(0, GetReceiverData(&out));
    EXPECT_EQ(0, StartReceiving(&record));
    EXPECT_EQ(0, SetTally(&record, true, true));
    EXPECT_EQ(0, ReceiveMetadata(&record, &flag));
    EXPECT_FALSE(flag);
    EXPECT_EQ(0, StopReceiving(&record));
    // The texture path has to cope with the missing instance as well: begin returns null, so there
    // is nothing to upload for this receiver.
    TextureEvents events(1, GetTextureUpdateCallback());
    EXPECT_EQ(nullptr, events.begin(id, 64, 32));
    // The journal was cleared after the failure, so an empty one means that none of the calls
    // above reached the runtime, although they returned 0.
    EXPECT_TRUE(ndi_runtime_test::journal().empty());
    // The stored value is kept: the same format again changes nothing and fails nothing.
    EXPECT_EQ(0, SetColorFormat(&record, NDIColorFormat::Fastest));

    // A value that differs from the stored one triggers a new attempt, and this time the runtime
    // grants it. The instance shows both changes: colour format 100 is Fastest from the refused
    // call, bandwidth 0 is Lowest from this one.
    EXPECT_EQ(0, SetBandwidth(&record, NDIBandwidth::Lowest));
    const auto info = newestReceiver(sender.fullName());
    EXPECT_TRUE(info.alive);
    EXPECT_EQ(100, info.colorFormat);
    EXPECT_EQ(0, info.bandwidth);
}

TEST_F(ReceiverExportsTest, VolumeNeedsAnAudioReceiver) {
    RemoteSender silent("silent"), loud("loud");
    const NDIReceiverData videoOnlyRecord = data(createReceiver(silent, videoOnly()));
    // The volume itself is acceptable, as the audio receiver below shows with values in the same
    // range. The refusal comes from the receiver having no audio.
    EXPECT_EQ(1, SetReceiverVolume(&videoOnlyRecord, 0.5f));

    NDIReceiverSettings withAudio = videoOnly();
    withAudio.receiveAudio = true;
    const NDIReceiverData audioRecord = data(createReceiver(loud, withAudio));
    EXPECT_EQ(0, SetReceiverVolume(&audioRecord, 0.0f));
    EXPECT_EQ(0, StopReceiving(&audioRecord));

    // What the audio output cannot take is refused; a gain above its bound is bounded.
    const struct {
        float volume;
        int32_t status;
    } volumes[] = {
        {std::nanf(""), 1},
        {std::numeric_limits<float>::infinity(), 1},
        {-std::numeric_limits<float>::infinity(), 1},
        {-0.5f, 1},
        {-std::numeric_limits<float>::min(), 1},
        {1e30f, 0},
        {std::numeric_limits<float>::max(), 0},
        {-0.0f, 0},
        {0.25f, 0},
    };
    for (const auto& v : volumes) {
        EXPECT_EQ(v.status, SetReceiverVolume(&audioRecord, v.volume)) << v.volume;
    }
    EXPECT_EQ(0, StopReceiving(&audioRecord));
}

// A re-created instance carries what its receiver had: the source sees the same tally,
// and the acceleration request again, whichever change re-created it.
TEST_F(ReceiverExportsTest, RecreatedInstanceCarriesTallyAndAccelerationRequest) {
    RemoteSender sender("carried");
    NDIReceiverSettings settings = videoOnly();
    const int32_t id = createReceiver(sender, settings);
    const NDIReceiverData record = data(id);
    ASSERT_EQ(0, StartReceiving(&record));
    // The tally is read on the sender's side further down, and it travels over a connection, so
    // the test cannot go on before there is one.
    ASSERT_TRUE(sender.waitForConnection());
    // Preview without program is the opposite of the program without preview that a new instance
    // gets by default. A re-creation that fell back to the default would therefore fail both tally
    // checks below.
    ASSERT_EQ(0, SetTally(&record, false, true));

    // The order matters, because each change starts from what the one before left in the receiver.
    // Each row has to differ from that state, or be ChangeSettings, or no new instance would
    // appear and the id check in the loop would fail.
    const struct {
        const char* what;
        std::function<int32_t()> change;
        const char* request;
    } changes[] = {
        {"SetColorFormat", [&] { return SetColorFormat(&record, NDIColorFormat::Fastest); },
         "<ndi_hwaccel enabled=\"true\"/>"},
        {"SetBandwidth", [&] { return SetBandwidth(&record, NDIBandwidth::Lowest); },
         "<ndi_hwaccel enabled=\"true\"/>"},
        {"GetOrCreateReceiver with another bandwidth",
         [&] {
             // The two setters above changed the receiver but not this settings object. The
             // receiver now holds Lowest, so asking for Highest makes GetOrCreateReceiver replace
             // the instance.
             settings.bandwidth = NDIBandwidth::Highest;
             const NDISourceInfo source = sender.sourceInfo();
             NDIReceiverData out;
             return GetOrCreateReceiver(&source, &settings, &out);
         },
         "<ndi_hwaccel enabled=\"true\"/>"},
        {"ChangeSettings without acceleration",
         [&] {
             // Acceleration is turned off last, so this row alone expects the other request. It
             // shows that the text follows the new settings and is not simply repeated from
             // before.
             settings.hardwareAcceleration = false;
             return ChangeSettings(&record, &settings);
         },
         "<ndi_hwaccel enabled=\"false\"/>"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const auto before = newestReceiver(sender.fullName());
        ASSERT_EQ(0, c.change());
        const auto after = newestReceiver(sender.fullName());
        // Without a new instance the checks that follow would just read the old one's tally again
        // and prove nothing about what is carried over.
        ASSERT_NE(before.id, after.id) << "re-created";
        EXPECT_FALSE(after.tally.on_program);
        EXPECT_TRUE(after.tally.on_preview);
        ASSERT_TRUE(sender.waitForConnection());
        NDIlib_tally_t tally;
        // A timeout of 0 reads the current tally without waiting for a change, which is enough
        // once the connection is up.
        NDIlib_send_get_tally(sender.instance(), &tally, 0);
        EXPECT_FALSE(tally.on_program);
        EXPECT_TRUE(tally.on_preview);
        const auto sent = sender.info().receivedMetadata;
        ASSERT_FALSE(sent.empty());
        // The same sender collects the requests of all the instances in this test, so the newest
        // one is at the end and the earlier ones are still in front of it.
        EXPECT_EQ(c.request, sent.back());
    }
}

// GetOrCreateReceiver for a source whose receiver needs a new instance that the runtime
// refuses: status 1 with an error line, and the next call tries again.
TEST_F(ReceiverExportsTest, GetOrCreateReportsAFailedRecreationAndRetries) {
    RemoteSender sender("retried");
    NDIReceiverSettings settings = videoOnly();
    const int32_t id = createReceiver(sender, settings);
    ASSERT_GE(id, 0);
    const NDISourceInfo source = sender.sourceInfo();

    LogCapture capture;
    settings.bandwidth = NDIBandwidth::Lowest;
    ndi_runtime_test::failRecvCreate(ndi_runtime_test::CreateFailure::Next);
    // Another marker id: it must stay 77 when the call fails and become the receiver's real id
    // when the retry succeeds.
    NDIReceiverData out = data(77);
    EXPECT_EQ(1, GetOrCreateReceiver(&source, &settings, &out));
    EXPECT_EQ(77, out.id);
    const std::string line = "Failed to re-create NDI receiver for source '" + sender.fullName();
    EXPECT_TRUE(capture.contains(korvel::logging::Error, line + "'"));
    EXPECT_EQ(0, ndi_runtime_test::libraryState().liveReceivers);

    // The same settings again: the receiver still has no instance, so it tries again.
    EXPECT_EQ(0, GetOrCreateReceiver(&source, &settings, &out));
    // The receiver kept its id through the failure. A failed first creation uses its id up, but a
    // failed re-creation leaves the receiver registered.
    EXPECT_EQ(id, out.id);
    EXPECT_EQ(1, ndi_runtime_test::libraryState().liveReceivers);
    EXPECT_EQ(0, newestReceiver(sender.fullName()).bandwidth);
    // Counted after the successful retry. The third call brings the same settings and finds an
    // instance, so the count must not move.
    const int creates = countJournal("NDIlib_recv_create_v3");
    EXPECT_EQ(0, GetOrCreateReceiver(&source, &settings, &out));
    EXPECT_EQ(creates, countJournal("NDIlib_recv_create_v3")) << "nothing more to re-create";
}

// Two threads of a script start at the same moment for each source: each source gets one
// receiver, with one id, which both threads get back.
TEST_F(ReceiverExportsTest, GetOrCreateFromTwoThreadsGivesOneReceiverPerSource) {
    constexpr int Sources = 24;
    std::vector<std::unique_ptr<RemoteSender>> senders;
    for (int i = 0; i < Sources; ++i) {
        senders.push_back(std::make_unique<RemoteSender>("raced " + std::to_string(i)));
    }
    std::atomic<int> arrived{0};
    // Indexed by thread, then source. Each thread writes its own row and the rows are read after
    // both joins, so the arrays need no lock.
    int32_t ids[2][Sources];
    int32_t results[2][Sources];
    auto script = [&](int thread) {
        const NDIReceiverSettings settings = videoOnly();
        for (int i = 0; i < Sources; ++i) {
            // Both threads leave this point together for each source.
            arrived.fetch_add(1);
            // A barrier that is never reset: arrived has to reach 2 for source 0, 4 for source 1,
            // and 48 for the last. A thread adds one per source, so the total cannot get there
            // before both have arrived. The wait spins, which keeps the two calls close together.
            while (arrived.load() < 2 * (i + 1)) {
            }
            const NDISourceInfo source = senders[i]->sourceInfo();
            NDIReceiverData out = data(-1);
            results[thread][i] = GetOrCreateReceiver(&source, &settings, &out);
            ids[thread][i] = out.id;
        }
    };
    std::thread first(script, 0);
    std::thread second(script, 1);
    first.join();
    second.join();

    std::set<int32_t> distinct;
    for (int i = 0; i < Sources; ++i) {
        EXPECT_EQ(0, results[0][i]) << i;
        EXPECT_EQ(0, results[1][i]) << i;
        EXPECT_EQ(ids[0][i], ids[1][i]) << i;
        distinct.insert(ids[0][i]);
    }
    // As many distinct ids as sources: two sources sharing one id would make the set smaller, even
    // though both threads agreed on it.
    EXPECT_EQ(static_cast<size_t>(Sources), distinct.size());
    // The thread that came second must not leave a spare instance behind, which matching ids alone
    // would not reveal.
    EXPECT_EQ(Sources, ndi_runtime_test::libraryState().liveReceivers);
}

// Exports of one receiver from two threads at once: metadata taken by both, settings,
// volume, tally, start and stop. Every metadata frame goes back exactly once, and nothing
// is torn (ThreadSanitizer and AddressSanitizer watch the rest).
TEST_F(ReceiverExportsTest, OneReceiverFromTwoThreads) {
    constexpr int Frames = 2000;
    // The last limit has to hold all the metadata frames, because they are queued below before
    // either thread takes one.
    ndi_runtime_test::setQueueLimits(8, 32, Frames);
    RemoteSender sender("shared");
    NDIReceiverSettings settings;
    // Audio stays on here, unlike in videoOnly. The volume calls further down would otherwise
    // return 1 and be counted as failures.
    settings.audioTimeout = 1;
    const int32_t id = createReceiver(sender, settings);
    const NDIReceiverData record = data(id);
    const NDIlib_recv_instance_t instance = newestReceiver(sender.fullName()).instance;
    // Two texts of different length and opposite value alternate, so neighbouring frames are never
    // alike.
    for (int i = 0; i < Frames; ++i) {
        ASSERT_TRUE(ndi_runtime_test::injectMetadataFrame(
            instance, i % 2 ? "<korvel_ndi remote_control=\"true\"/>"
                            : "<korvel_ndi remote_control=\"false\" name=\"a longer text\"/>"));
    }

    std::atomic<int> failures{0};
    // Both threads make 2000 calls each for 2000 frames, so at least 2000 calls find nothing to
    // take. Those must return 0 too, or failures would not stay at zero. The flag is local, so the
    // threads share just the record and the counter.
    auto takeMetadata = [&] {
        bool flag = false;
        for (int i = 0; i < Frames; ++i) {
            failures += ReceiveMetadata(&record, &flag) != 0 ? 1 : 0;
        }
    };
    std::thread a(takeMetadata);
    std::thread b(takeMetadata);
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load());
    // Read before the control thread starts, while this is still the receiver's instance. Equal
    // captured and freed counts show that no frame was lost, and no bad frees show that none was
    // given back twice.
    auto counters = receiverInfo(instance).counters;
    EXPECT_EQ(Frames, counters.metadata.captured);
    EXPECT_EQ(Frames, counters.metadata.freed);
    EXPECT_EQ(0, counters.badFrees);

    // Settings belongs to this thread alone from here on. ChangeSettings creates an instance in
    // each round and puts the bandwidth back to Highest, so SetBandwidth adds a second one when i
    // is a multiple of 3: two in round 0, one in rounds 1 and 2, and 267 over the 200 rounds.
    std::thread control([&] {
        for (int i = 0; i < 200; ++i) {
            settings.colorFormat = i % 2 ? NDIColorFormat::Fastest : NDIColorFormat::BGRX_BGRA;
            failures += ChangeSettings(&record, &settings);
            failures += SetBandwidth(&record, i % 3 ? NDIBandwidth::Highest : NDIBandwidth::Lowest);
            failures += StartReceiving(&record);
            failures += StopReceiving(&record);
        }
    });
    std::thread script([&] {
        for (int i = 0; i < 200; ++i) {
            NDIReceiverData out = data(id);
            bool flag = false;
            // Silence in every fourth round, otherwise a gain from 0.5 to 0.56. All of these are
            // acceptable volumes, so a failure here would come from the other thread's
            // re-creations and not from the value.
            failures += SetReceiverVolume(&record, i % 4 ? 0.5f + 0.01f * (i % 7) : 0.0f);
            failures += SetTally(&record, i % 2 == 0, i % 3 == 0);
            failures += GetReceiverData(&out);
            failures += ReceiveMetadata(&record, &flag);
        }
    });
    control.join();
    script.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, DestroyReceiver(&record));
    EXPECT_EQ(0, ndi_runtime_test::libraryState().liveReceivers);
    for (const auto& info : ndi_runtime_test::receivers()) {
        EXPECT_EQ(0, info.counters.outstanding()) << "recv#" << info.id;
        EXPECT_EQ(0, info.counters.badFrees) << "recv#" << info.id;
    }
}

// A runtime drops what a receiver sends while it is not connected, and connects some time
// after it is asked to. The acceleration request reaches every connection all the same: a
// source published after the receiver started, the same source gone and back, a stop and
// a new start, and a request the host made while not connected.
TEST_F(ReceiverExportsTest, TheAccelerationRequestReachesEveryConnectionOfTheSource) {
    const std::string on = "<ndi_hwaccel enabled=\"true\"/>";
    const std::string off = "<ndi_hwaccel enabled=\"false\"/>";
    // Built by hand, because the receiver is created before any sender exists to ask for its name.
    // The check inside the block below makes sure that the sender really gets this name.
    const std::string fullName = ndi_runtime_test::machineName() + " (published late)";
    NDISourceInfo source;
    // Points into fullName, which therefore has to stay alive and unchanged for as long as source
    // is used.
    source.name = fullName.c_str();
    source.urlAddress = nullptr;
    const NDIReceiverSettings settings = videoOnly();
    NDIReceiverData record;
    ASSERT_EQ(0, GetOrCreateReceiver(&source, &settings, &record));
    ASSERT_EQ(0, StartReceiving(&record));
    // Compares the whole list in order, so a request that is missing, extra or of the wrong kind
    // keeps the wait from succeeding.
    auto reached = [](const RemoteSender& sender, const std::vector<std::string>& texts) {
        return waitUntil([&] { return sender.info().receivedMetadata == texts; });
    };

    {
        // The block ends this sender's life, which is how the source disappears for the second
        // half of the test. Until then its list grows by one request for each connection.
        RemoteSender sender("published late");
        ASSERT_EQ(fullName, sender.fullName());
        ASSERT_TRUE(sender.waitForConnection());
        EXPECT_TRUE(reached(sender, {on})) << "the first connection";

        ASSERT_EQ(0, StopReceiving(&record));
        ASSERT_EQ(0, StartReceiving(&record));
        ASSERT_TRUE(sender.waitForConnection());
        EXPECT_TRUE(reached(sender, {on, on})) << "a new start";

        // Kept while not connected, sent at the next connection.
        ASSERT_EQ(0, StopReceiving(&record));
        NDIReceiver* receiver = nullptr;
        ASSERT_EQ(0, GetReceiver(&record, &receiver));
        // Called on the receiver itself, between stop and start. There is no connection to carry
        // the request at this point, so it has to be remembered.
        receiver->enableHardwareAcceleration(false);
        ASSERT_EQ(0, StartReceiving(&record));
        EXPECT_TRUE(reached(sender, {on, on, off})) << "a request made while not connected";
    }
    // The source goes away; once the receiver has seen it gone (the connection count is
    // polled), the same source comes back.
    const auto sinceGone = [](uint64_t after) {
        for (const auto& entry : ndi_runtime_test::journal("NDIlib_recv_get_no_connections")) {
            // Looks for a poll after the given sequence number whose logged result is 0. The
            // length is checked first, because subtracting 4 from a shorter size would wrap
            // around. A result such as 10 ends in "> 10" and does not match.
            if (entry.sequence > after && entry.arguments.size() >= 4 &&
                entry.arguments.compare(entry.arguments.size() - 4, 4, "-> 0") == 0) {
                return true;
            }
        }
        return false;
    };
    const auto entries = ndi_runtime_test::journal();
    // Taken after the sender is gone. Polls that gave 0 earlier, before the first connection or
    // during a stop, have lower numbers and so cannot be mistaken for the source's departure.
    const uint64_t gone = entries.empty() ? 0 : entries.back().sequence;
    ASSERT_TRUE(waitUntil([&] { return sinceGone(gone); }));
    // Created only after the receiver has seen the count drop to 0. If the source returned between
    // two polls, the gap could pass unnoticed and the test would not exercise a second connection.
    RemoteSender back("published late");
    ASSERT_TRUE(back.waitForConnection());
    // This sender is new and its list starts empty. The single entry is the last request made, not
    // the one from the original settings.
    EXPECT_TRUE(reached(back, {off})) << "the source gone and back";
    EXPECT_EQ(0, DestroyReceiver(&record));
}

TEST_F(ReceiverExportsTest, TallyAndHardwareAccelerationReachTheSender) {
    RemoteSender accelerated("accelerated"), plain("plain");
    const int32_t id = createReceiver(accelerated, videoOnly());
    NDIReceiverSettings noAcceleration = videoOnly();
    noAcceleration.hardwareAcceleration = false;
    const int32_t plainId = createReceiver(plain, noAcceleration);
    ASSERT_GE(plainId, 0);

    // Sent while the new instance is connected, before it disconnects.
    EXPECT_EQ(std::vector<std::string>{"<ndi_hwaccel enabled=\"true\"/>"},
              accelerated.info().receivedMetadata);
    EXPECT_EQ(std::vector<std::string>{"<ndi_hwaccel enabled=\"false\"/>"},
              plain.info().receivedMetadata);
    // Two receivers, two tallies: each instance is announced as on program and not on preview
    // before the host has called SetTally.
    const auto tallies = ndi_runtime_test::journal("NDIlib_recv_set_tally");
    ASSERT_EQ(2u, tallies.size());
    for (const auto& entry : tallies) {
        EXPECT_NE(std::string::npos, entry.arguments.find("on_program=true on_preview=false"))
            << entry.arguments;
    }
    const auto sends = ndi_runtime_test::journal("NDIlib_recv_send_metadata");
    ASSERT_EQ(2u, sends.size());
    // Length 0 tells the runtime to take the text up to its terminating null, and the synthesized
    // timecode leaves the time to the runtime.
    EXPECT_NE(std::string::npos, sends[0].arguments.find("length=0 timecode=synthesize"))
        << sends[0].arguments;

    const NDIReceiverData record = data(id);
    ASSERT_EQ(0, StartReceiving(&record));
    ASSERT_TRUE(accelerated.waitForConnection());
    EXPECT_EQ(0, SetTally(&record, true, true));
    NDIlib_tally_t tally;
    NDIlib_send_get_tally(accelerated.instance(), &tally, 0);
    EXPECT_TRUE(tally.on_program);
    EXPECT_TRUE(tally.on_preview);
    // Program goes from true to false while preview stays, which shows that a new tally replaces
    // the old one and is not merged into it.
    EXPECT_EQ(0, SetTally(&record, false, true));
    NDIlib_send_get_tally(accelerated.instance(), &tally, 0);
    EXPECT_FALSE(tally.on_program);
    EXPECT_TRUE(tally.on_preview);

    // A stop disconnects: the sender sees no receiver and no tally.
    EXPECT_EQ(0, StopReceiving(&record));
    // The timeout of 0 does not wait, so the disconnection has to be complete by the time
    // StopReceiving returns.
    EXPECT_EQ(0, NDIlib_send_get_no_connections(accelerated.instance(), 0));
}

}  // namespace
}  // namespace korvel::test
