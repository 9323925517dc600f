/*
 * Exercises the receiver bookkeeping of NDILibrary: ids given out in order, one receiver per
 * source, lookup by id or source, and removal. Each test starts from a reset runtime and a freshly
 * initialized library, acts through the library, and then compares three views: the library's
 * lookups, the captured log lines, and the runtime's own count of live receivers. That count shows
 * when a receiver is really gone, which can be later than its removal from the library.
 */
#include <gtest/gtest.h>

#include <memory>

#include "ndi/library/NDILibrary.h"
#include "ndi/receiving/NDIReceiver.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LogCapture.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Error;
using korvel::logging::Info;

namespace {

class ReceiverRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::reset();
        ASSERT_TRUE(library.initialize());
        // Drops whatever initialization logged, so that a test can expect an empty log right away.
        capture.clear();
    }
    void TearDown() override { library.shutDown(); }

    static int liveReceivers() { return rt::libraryState().liveReceivers; }

    const NDISource a{"HOST (a)", "url-a"};
    const NDISource b{"HOST (b)", "url-b"};
    NDIReceiverSettings settings;
    korvel::test::LogCapture capture;
    // Declared after capture and therefore destroyed before it, so the log capture outlives the
    // library.
    NDILibrary library;
};

}  // namespace

TEST_F(ReceiverRegistryTest, IdsGrowAndAFailedCreationUsesOneUp) {
    auto first = library.createReceiver(a, settings);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getId(), 0);

    rt::failRecvCreate(rt::CreateFailure::Next);
    // The failed attempt takes id 1 without leaving an entry, which is why the next receiver gets
    // 2 and id 1 finds nothing.
    EXPECT_EQ(library.createReceiver(b, settings), nullptr);
    EXPECT_TRUE(capture.contains(Error, "Failed to create NDI receiver for source 'HOST (b)'"));
    EXPECT_FALSE(library.receiverExists(b));

    auto second = library.createReceiver(b, settings);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getId(), 2);
    EXPECT_EQ(library.getReceiver(2), second);
    EXPECT_EQ(library.getReceiver(1), nullptr);
    EXPECT_TRUE(library.receiverExists(0));
    EXPECT_FALSE(library.receiverExists(1));
}

TEST_F(ReceiverRegistryTest, OneReceiverPerSourceButTheAddressCounts) {
    auto first = library.createReceiver(a, settings);
    ASSERT_NE(first, nullptr);
    // A duplicate request yields null, not the existing receiver; callers who want that one must
    // ask getReceiver.
    EXPECT_EQ(library.createReceiver(a, settings), nullptr);
    EXPECT_TRUE(capture.contains(Info, "NDI receiver for source 'HOST (a)' already exists"));
    EXPECT_EQ(liveReceivers(), 1);
    EXPECT_EQ(library.getReceiver(a), first);

    // Same name, other address: a different source.
    const NDISource moved{"HOST (a)", "url-a2"};
    auto other = library.createReceiver(moved, settings);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(library.getReceiver(moved), other);
    EXPECT_EQ(library.getReceiver(a), first);
    EXPECT_EQ(liveReceivers(), 2);
}

TEST_F(ReceiverRegistryTest, DestroyingUnknownReceiversFailsSilently) {
    ASSERT_NE(library.createReceiver(a, settings), nullptr);
    capture.clear();
    EXPECT_FALSE(library.destroyReceiver(5));
    EXPECT_FALSE(library.destroyReceiver(-1));
    EXPECT_FALSE(library.destroyReceiver(b));
    // An empty address is compared like any other and does not act as a wildcard for the name.
    EXPECT_FALSE(library.destroyReceiver(NDISource{"HOST (a)", ""}));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_TRUE(library.receiverExists(a));
}

TEST_F(ReceiverRegistryTest, DestroyByIdOrSourceLogsAndRemoves) {
    auto first = library.createReceiver(a, settings);
    ASSERT_NE(library.createReceiver(b, settings), nullptr);
    const int firstId = first->getId();
    // Gives up the test's own reference; otherwise the receiver would survive its removal and the
    // live count below would be 2, not 1.
    first.reset();

    EXPECT_TRUE(library.destroyReceiver(firstId));
    EXPECT_TRUE(capture.contains(Info, "Destroying NDI receiver for source 'HOST (a)' ..."));
    EXPECT_FALSE(library.receiverExists(firstId));
    EXPECT_EQ(liveReceivers(), 1);

    EXPECT_TRUE(library.destroyReceiver(b));
    EXPECT_TRUE(capture.contains(Info, "Destroying NDI receiver for source 'HOST (b)' ..."));
    EXPECT_EQ(liveReceivers(), 0);
    // The source is free again, with a new id.
    auto again = library.createReceiver(a, settings);
    ASSERT_NE(again, nullptr);
    // Ids 0 and 1 went to the first two receivers and are not given out again after destruction.
    EXPECT_EQ(again->getId(), 2);
}

TEST_F(ReceiverRegistryTest, AHeldReceiverOutlivesItsRemoval) {
    const int id = library.createReceiver(a, settings)->getId();
    std::shared_ptr<NDIReceiver> held = library.getReceiver(id);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(library.destroyReceiver(id));
    EXPECT_EQ(library.getReceiver(id), nullptr);
    // Removal drops only the library's reference, so the runtime's receiver lives on until held
    // lets go.
    EXPECT_EQ(liveReceivers(), 1);
    EXPECT_EQ(held->getNDISource(), a);
    held.reset();
    EXPECT_EQ(liveReceivers(), 0);
}

TEST_F(ReceiverRegistryTest, DestroyReceiversLogsOnceWithTheCount) {
    library.destroyReceivers();
    EXPECT_TRUE(capture.lines().empty());

    ASSERT_NE(library.createReceiver(a, settings), nullptr);
    ASSERT_NE(library.createReceiver(b, settings), nullptr);
    ASSERT_NE(library.createReceiver(NDISource{"HOST (c)", "url-c"}, settings), nullptr);
    capture.clear();
    library.destroyReceivers();
    // The searched words occur in the summary line but not in the single-receiver line, which says
    // "NDI receiver for source".
    EXPECT_EQ(capture.count("NDI receivers ..."), 1u);
    EXPECT_TRUE(capture.contains(Info, "Destroying 3 NDI receivers ..."));
    EXPECT_EQ(liveReceivers(), 0);
    EXPECT_FALSE(library.receiverExists(a));
}
