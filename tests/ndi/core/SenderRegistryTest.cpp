/*
 * Exercises the sender bookkeeping of NDILibrary, first directly and then through the exported
 * functions from several threads. The fixture tests create, find and destroy senders on a library
 * of their own and check the result against its lookups, the captured log and the runtime's
 * records. They cover unique names, ids that are not reused, and the order of teardown at
 * shutdown. The threaded test instead goes through InitializeNDI and ShutdownNDI, and collects
 * results per thread to judge them after all threads have joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/LifecycleExports.h"
#include "ndi/api/SenderExports.h"

#include "ndi/library/NDILibrary.h"
#include "ndi/sending/NDISender.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LogCapture.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Error;
using korvel::logging::Info;

namespace {

class SenderRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::reset();
        ASSERT_TRUE(library.initialize());
        capture.clear();
    }
    void TearDown() override { library.shutDown(); }

    // Asks the runtime, not the library, so a send instance that stays behind after its entry is
    // gone would be noticed.
    static int liveSenders() { return rt::libraryState().liveSenders; }

    korvel::test::LogCapture capture;
    NDILibrary library;
};

}  // namespace

TEST_F(SenderRegistryTest, NamesAreUniqueExactlyAsBytes) {
    auto first = library.createSender("camera");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getId(), 0);
    EXPECT_TRUE(capture.contains(Info, "Created NDI sender 'camera'"));

    EXPECT_EQ(library.createSender("camera"), nullptr);
    EXPECT_TRUE(capture.contains(Info, "NDI sender 'camera' already exists"));
    // The overload with settings and a format follows the same rule: the name alone decides, and a
    // refused call leaves no send instance behind.
    EXPECT_EQ(library.createSender("camera", NDISenderSettings{}, VideoDescription{}), nullptr);
    EXPECT_EQ(liveSenders(), 1);
    EXPECT_EQ(library.getSender("camera"), first);

    // Letter case and blanks make other names.
    auto upper = library.createSender("Camera");
    auto blank = library.createSender("camera ");
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(blank, nullptr);
    EXPECT_EQ(library.getSender("Camera"), upper);
    EXPECT_EQ(library.getSenders().size(), 3u);
    EXPECT_EQ(liveSenders(), 3);
}

TEST_F(SenderRegistryTest, AFailedCreationLeavesNoEntryButUsesItsId) {
    // Only the next creation fails, so the second attempt with the same name succeeds. The failed
    // one used up id 0, hence id 1 below.
    rt::failSendCreate(rt::CreateFailure::Next);
    EXPECT_EQ(library.createSender("broken"), nullptr);
    EXPECT_TRUE(capture.contains(Error, "Failed to create NDI sender 'broken'"));
    EXPECT_FALSE(library.senderExists("broken"));
    EXPECT_TRUE(library.getSenders().empty());

    auto next = library.createSender("broken");
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->getId(), 1);
    EXPECT_TRUE(library.senderExists(1));
    EXPECT_FALSE(library.senderExists(0));
}

TEST_F(SenderRegistryTest, SettingsAndFormatAreUsedForTheSendInstance) {
    NDISenderSettings settings;
    // Both flags differ from their defaults of true, so finding false later proves that the given
    // settings were used.
    settings.async = false;
    settings.clockVideo = false;
    VideoDescription description;
    description.width = 1280;
    description.height = 720;
    description.fourCC = NDIFourCC::UYVY;
    description.frameRate = 29.97f;
    auto sender = library.createSender("studio", settings, description);
    ASSERT_NE(sender, nullptr);
    EXPECT_TRUE(capture.contains(
        Info, "Created NDI sender 'studio' (1280x720, Fps:29.97, Async:no, ColorFormat:UYVY)"));
    rt::SenderInfo info;
    // Reads the flag back from the runtime's side, which shows that clockVideo reached the send
    // instance and was not merely stored in the sender.
    ASSERT_TRUE(rt::findSender("studio", &info));
    EXPECT_FALSE(info.clockVideo);
    EXPECT_FALSE(sender->getSettings().async);
    EXPECT_EQ(sender->getVideoDescription().width, 1280u);

    // An unknown FourCC is shown with its bracketed text.
    description.fourCC = static_cast<NDIFourCC>(0x3231564e);
    // An unknown FourCC does not stop the creation. The default settings also turn Async to yes in
    // the line, against the no above.
    ASSERT_NE(library.createSender("odd", NDISenderSettings{}, description), nullptr);
    EXPECT_TRUE(capture.contains(Info, "Async:yes, ColorFormat:[Unknown NDI FourCC])"));
}

TEST_F(SenderRegistryTest, DestroyingUnknownSendersFailsSilently) {
    ASSERT_NE(library.createSender("camera"), nullptr);
    capture.clear();
    EXPECT_FALSE(library.destroySender(7));
    EXPECT_FALSE(library.destroySender(-1));
    // Lookup for destruction is as exact as for creation: other letter case, or an empty name,
    // simply finds nothing.
    EXPECT_FALSE(library.destroySender("CAMERA"));
    EXPECT_FALSE(library.destroySender(""));
    EXPECT_TRUE(capture.lines().empty());
    EXPECT_EQ(liveSenders(), 1);
}

TEST_F(SenderRegistryTest, ADestroyedNameCanBeCreatedAgainWithANewId) {
    // The returned pointer is only compared and then released, so the library is the sole owner
    // when the sender is destroyed.
    ASSERT_NE(library.createSender("camera"), nullptr);
    EXPECT_TRUE(library.destroySender("camera"));
    EXPECT_TRUE(capture.contains(Info, "Destroying NDI sender 'camera' ..."));
    EXPECT_EQ(liveSenders(), 0);
    auto again = library.createSender("camera");
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getId(), 1);
    capture.clear();
    EXPECT_TRUE(library.destroySender(1));
    EXPECT_TRUE(capture.contains(Info, "Destroying NDI sender 'camera' ..."));
}

// A holder (the capture plug-in's threads) keeps the object, but removal takes the
// source off the network at once.
TEST_F(SenderRegistryTest, AHeldSenderLeavesTheNetworkAtRemovalAndOutlivesIt) {
    ASSERT_NE(library.createSender("camera"), nullptr);
    std::shared_ptr<NDISender> held = library.getSender(0);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(liveSenders(), 1);
    EXPECT_TRUE(library.destroySender(0));
    EXPECT_EQ(library.getSender(0), nullptr);
    // Differs from receivers, where a held object keeps its runtime instance: here the send
    // instance is already gone while held still exists.
    EXPECT_EQ(liveSenders(), 0);
    EXPECT_EQ(held->getName(), "camera");
    // A holder has to expect null from getWriteBuffer once the sender has been removed.
    EXPECT_EQ(held->getWriteBuffer(), nullptr);
    // A thread may finish its frame just after the removal, so a late commit has to be tolerated.
    held->commitWriteBuffer(std::make_shared<Buffer>());
    // The name is free at once, even though the old object with the same name is still held.
    EXPECT_NE(library.createSender("camera"), nullptr);
    EXPECT_EQ(liveSenders(), 1);
    held.reset();
    // Releasing the old object must not take down its namesake; if it destroyed an instance again,
    // the count would drop to 0.
    EXPECT_EQ(liveSenders(), 1);
}

TEST_F(SenderRegistryTest, DestroySendersLogsOnceWithTheCount) {
    library.destroySenders();
    EXPECT_TRUE(capture.lines().empty());
    for (const char* name : {"a", "b", "c"})
        ASSERT_NE(library.createSender(name), nullptr);
    capture.clear();
    library.destroySenders();
    // The words "NDI senders ..." do not occur in the line for a single sender, so the count
    // concerns the summary alone.
    EXPECT_EQ(capture.count("NDI senders ..."), 1u);
    EXPECT_TRUE(capture.contains(Info, "Destroying 3 NDI senders ..."));
    EXPECT_TRUE(library.getSenders().empty());
    EXPECT_EQ(liveSenders(), 0);
}

TEST_F(SenderRegistryTest, ShutDownDestroysSendersAfterReceiversAndBeforeTheRuntime) {
    ASSERT_NE(library.createSender("camera"), nullptr);
    ASSERT_NE(library.createReceiver(NDISource("HOST (a)", "url-a"), NDIReceiverSettings{}),
              nullptr);
    // TearDown calls shutDown again afterwards, so a repeated call has to be harmless.
    library.shutDown();
    // Gives the journal position of a function's first call, or 0 if it was not called.
    auto first = [](const char* function) {
        auto entries = rt::journal(function);
        return entries.empty() ? uint64_t{0} : entries.front().sequence;
    };
    // This check carries the two below it: since the first position is above 0, each later one
    // must be greater still, which a missing call with its 0 could not be.
    ASSERT_NE(first("NDIlib_recv_destroy"), 0u);
    EXPECT_LT(first("NDIlib_recv_destroy"), first("NDIlib_send_destroy"));
    EXPECT_LT(first("NDIlib_send_destroy"), first("NDIlib_destroy"));
    EXPECT_EQ(rt::libraryState().instancesAliveAtDestroy(), 0);
    EXPECT_TRUE(capture.contains(Info, "Destroying 1 NDI senders ..."));
}

// Host threads creating, finding and destroying senders at the same time, through the
// exports: the registry stays whole, a name is created once, and every sender that was
// created and not destroyed is found with its own id.
TEST(SenderRegistryThreads, CreateFindAndDestroyFromSeveralThreadsAtOnce) {
    rt::reset();
    ASSERT_EQ(InitializeNDI(), 0);
    constexpr int Threads = 8;
    constexpr int Rounds = 40;
    std::atomic<int> contendedWins{0};
    // Each thread writes only to its own slot of these vectors, so they need no lock. The main
    // thread reads them after the joins.
    std::vector<std::vector<int32_t>> sharedIds(Threads);
    std::vector<std::vector<int32_t>> keptIds(Threads);
    std::vector<int> failures(Threads, 0);
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        // The index t is copied because the loop changes it while the threads run; everything else
        // is shared by reference.
        threads.emplace_back([&, t] {
            // Holds the threads back until all have been started, so that they compete from the
            // first round on.
            while (!go) {
                std::this_thread::yield();
            }
            for (int round = 0; round < Rounds; ++round) {
                const std::string contended = "contended " + std::to_string(round);
                NDISenderHandle handle;
                // All eight threads try the same name in a round and one should win. Losing is
                // expected and is not counted as a failure.
                if (CreateSender(contended.c_str(), &handle) == 0) {
                    contendedWins.fetch_add(1);
                }
                NDISenderHandle shared;
                // A comparison adds 1 when it is true, so each failures slot counts the calls that
                // went wrong.
                failures[t] += GetOrCreateSender("shared", &shared) != 0;
                sharedIds[t].push_back(shared.id);

                const std::string own =
                    "thread " + std::to_string(t) + " round " + std::to_string(round);
                NDISenderHandle mine;
                failures[t] += CreateSender(own.c_str(), &mine) != 0;
                failures[t] += !SenderExists(own.c_str());
                // Even rounds destroy their sender and odd rounds keep it, which leaves 20 of 40
                // per thread.
                if (round % 2 == 0) {
                    failures[t] += DestroySender(&mine) != 0;
                    failures[t] += SenderExists(own.c_str());
                } else {
                    keptIds[t].push_back(mine.id);
                }
            }
        });
    }
    go = true;
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(contendedWins.load(), Rounds) << "each contended name created once";
    std::set<int32_t> shared;
    std::set<int32_t> kept;
    for (int t = 0; t < Threads; ++t) {
        EXPECT_EQ(failures[t], 0) << "thread " << t;
        shared.insert(sharedIds[t].begin(), sharedIds[t].end());
        kept.insert(keptIds[t].begin(), keptIds[t].end());
    }
    EXPECT_EQ(shared.size(), 1u) << "every thread got the one shared sender";
    // 8 threads times 40 rounds, halved, gives 160. A repeated id would collapse in the set and
    // make it smaller.
    EXPECT_EQ(kept.size(), static_cast<size_t>(Threads * Rounds / 2)) << "ids are unique";
    for (int32_t id : kept) {
        NDISenderHandle handle{id};
        // Starts as null so that a failed lookup shows up as a failed check instead of a read
        // through a wild pointer.
        NDISender* sender = nullptr;
        EXPECT_EQ(GetSender(&handle, &sender), 0) << id;
        EXPECT_TRUE(sender && sender->getId() == id) << id;
    }
    // Contended, shared and kept senders, and nothing else, are published.
    EXPECT_EQ(rt::libraryState().liveSenders, Rounds + 1 + static_cast<int>(kept.size()));
    // Before this call 40 contended, 1 shared and 160 kept senders are live, 201 in total;
    // shutdown has to bring that to 0.
    EXPECT_EQ(ShutdownNDI(), 0);
    EXPECT_EQ(rt::libraryState().liveSenders, 0);
}
