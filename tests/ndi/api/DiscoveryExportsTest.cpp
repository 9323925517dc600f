#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/DiscoveryExports.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/core/NDIRecords.h"
#include "ndi/discovery/NDIFinder.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "tests/support/LogCapture.h"
#include "tests/support/WaitUntil.h"
#include "tests/support/Watchdog.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Error;
using korvel::logging::Info;
using korvel::logging::Warning;
using Sources = std::vector<NDISource>;
using korvel::test::waitUntil;

namespace {

// The host's side of the query protocol. Every buffer is exactly as large as reported and
// its spare byte is checked to be untouched.
bool querySources(Sources& out) {
    if (BeginQuerySources() != 0)
        return false;
    int count = -1;
    bool ok = GetSourceCount(&count) == 0 && count >= 0;
    out.clear();
    for (int index = 0; ok && index < count; ++index) {
        int nameLength = 0;
        int urlLength = 0;
        ok = GetSourcesStringLengths(&nameLength, &urlLength, index) == 0 && nameLength >= 2 &&
             urlLength >= 2;
        if (!ok)
            break;
        std::vector<char> name(static_cast<size_t>(nameLength), '#');
        std::vector<char> url(static_cast<size_t>(urlLength), '#');
        ok = GetSourceAtIndex(name.data(), url.data(), index) == 0;
        // Text and NUL fill all but the last byte.
        ok = ok && name[name.size() - 2] == '\0' && name.back() == '#' &&
             url[url.size() - 2] == '\0' && url.back() == '#';
        if (ok)
            out.emplace_back(name.data(), url.data());
    }
    return EndQuerySources() == 0 && ok;
}

// Waits for `more` further polls of the runtime's finder.
bool waitForFindCalls(size_t more) {
    const size_t target = rt::journal("NDIlib_find_get_current_sources").size() + more;
    return waitUntil(
        [target] { return rt::journal("NDIlib_find_get_current_sources").size() >= target; });
}

// Polls the changed flag and copies the list when it is raised.
Sources nextChange() {
    Sources sources;
    EXPECT_TRUE(waitUntil([] { return HaveSourcesChanged(); }));
    EXPECT_TRUE(querySources(sources));
    return sources;
}

class DiscoveryExportsTest : public ::testing::Test {
protected:
    void SetUp() override { rt::reset(); }
    void TearDown() override {
        ShutdownNDI();
        rt::reset();
    }

    // With no finder, nothing is read or written and nothing crashes.
    void expectNoFinder() {
        capture.clear();
        EXPECT_EQ(StartFindingSources(10), 3);
        EXPECT_TRUE(
            capture.contains(Error, "Cannot start finding sources: NDI plugin not initialized"));
        EXPECT_EQ(StopFindingSources(), 3);
        EXPECT_TRUE(
            capture.contains(Info, "Cannot stop finding sources: NDI plugin not initialized"));
        capture.clear();
        EXPECT_FALSE(HaveSourcesChanged());
        EXPECT_EQ(BeginQuerySources(), 1);
        EXPECT_EQ(EndQuerySources(), 1);
        int count = -1;
        EXPECT_EQ(GetSourceCount(&count), 0);
        EXPECT_EQ(count, 0);
        int nameLength = -1;
        int urlLength = -1;
        EXPECT_EQ(GetSourcesStringLengths(&nameLength, &urlLength, 0), 1);
        EXPECT_EQ(nameLength, -1);
        EXPECT_EQ(urlLength, -1);
        char name[4] = "abc";
        char url[4] = "def";
        EXPECT_EQ(GetSourceAtIndex(name, url, 0), 1);
        EXPECT_STREQ(name, "abc");
        EXPECT_STREQ(url, "def");
        EXPECT_TRUE(capture.lines().empty());
    }

    korvel::test::LogCapture capture;
};

}  // namespace

TEST_F(DiscoveryExportsTest, BeforeInitializeAndAfterShutdownThereIsNoFinder) {
    expectNoFinder();
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(2), 0);
    ASSERT_EQ(ShutdownNDI(), 0);
    expectNoFinder();
}

TEST_F(DiscoveryExportsTest, StopWithoutARunningThreadSucceeds) {
    ASSERT_EQ(InitializeNDI(), 0);
    EXPECT_EQ(StopFindingSources(), 0);
    EXPECT_EQ(StartFindingSources(2), 0);
    EXPECT_EQ(StopFindingSources(), 0);
    EXPECT_EQ(StopFindingSources(), 0);
}

TEST_F(DiscoveryExportsTest, ANegativeIntervalIsRefused) {
    ASSERT_EQ(InitializeNDI(), 0);
    capture.clear();
    EXPECT_EQ(StartFindingSources(-1), 1);
    EXPECT_TRUE(capture.contains(Error, "Cannot start finding sources: invalid timeout -1 ms"));
    EXPECT_EQ(rt::journal("NDIlib_find_create_v2").size(), 0u);
    EXPECT_EQ(StartFindingSources(0), 0);
}

TEST_F(DiscoveryExportsTest, LengthsAndCopiesFollowTheList) {
    rt::injectSource("ABCDEFGHIJKLMN", "http://10.0.0.7:5961/");  // a 14-byte name
    rt::injectSource("HOST (\xc3\xa9t\xc3\xa9)", "");             // UTF-8: bytes, not letters
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(2), 0);
    ASSERT_TRUE(waitUntil([] { return HaveSourcesChanged(); }));

    ASSERT_EQ(BeginQuerySources(), 0);
    int count = -1;
    EXPECT_EQ(GetSourceCount(&count), 0);
    EXPECT_EQ(count, 2);
    int nameLength = 0;
    int urlLength = 0;
    EXPECT_EQ(GetSourcesStringLengths(&nameLength, &urlLength, 0), 0);
    EXPECT_EQ(nameLength, 16);
    EXPECT_EQ(urlLength, 23);
    EXPECT_EQ(GetSourcesStringLengths(&nameLength, &urlLength, 1), 0);
    EXPECT_EQ(nameLength, 14);  // 12 bytes for 10 letters
    EXPECT_EQ(urlLength, 2);

    char name[32];
    char url[32];
    EXPECT_EQ(GetSourceAtIndex(name, url, 0), 0);
    EXPECT_STREQ(name, "ABCDEFGHIJKLMN");
    EXPECT_STREQ(url, "http://10.0.0.7:5961/");
    EXPECT_EQ(GetSourceAtIndex(name, url, 1), 0);
    EXPECT_STREQ(name, "HOST (\xc3\xa9t\xc3\xa9)");
    EXPECT_STREQ(url, "");

    // Out of range: 1, and nothing is written.
    for (int index : {-1, 2, 1000}) {
        std::memset(name, 'Z', sizeof(name));
        std::memset(url, 'Z', sizeof(url));
        nameLength = -7;
        urlLength = -7;
        EXPECT_EQ(GetSourcesStringLengths(&nameLength, &urlLength, index), 1) << index;
        EXPECT_EQ(nameLength, -7);
        EXPECT_EQ(urlLength, -7);
        EXPECT_EQ(GetSourceAtIndex(name, url, index), 1) << index;
        EXPECT_EQ(std::string(name, sizeof(name)), std::string(sizeof(name), 'Z'));
        EXPECT_EQ(std::string(url, sizeof(url)), std::string(sizeof(url), 'Z'));
    }
    EXPECT_EQ(EndQuerySources(), 0);
}

TEST_F(DiscoveryExportsTest, NullPointersFailQuietly) {
    rt::injectSource("HOST (a)", "url-a");
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(2), 0);
    ASSERT_TRUE(waitUntil([] { return HaveSourcesChanged(); }));
    capture.clear();

    ASSERT_EQ(BeginQuerySources(), 0);
    int length = -1;
    char buffer[16] = "untouched";
    EXPECT_EQ(GetSourceCount(nullptr), 1);
    EXPECT_EQ(GetSourcesStringLengths(nullptr, &length, 0), 1);
    EXPECT_EQ(GetSourcesStringLengths(&length, nullptr, 0), 1);
    EXPECT_EQ(GetSourcesStringLengths(nullptr, nullptr, 0), 1);
    EXPECT_EQ(length, -1);
    EXPECT_EQ(GetSourceAtIndex(nullptr, buffer, 0), 1);
    EXPECT_EQ(GetSourceAtIndex(buffer, nullptr, 0), 1);
    EXPECT_EQ(GetSourceAtIndex(nullptr, nullptr, 0), 1);
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(EndQuerySources(), 0);
    EXPECT_TRUE(capture.lines().empty());
}

TEST_F(DiscoveryExportsTest, EndQueryClearsTheFlagAndTheLockIsNotTakenTwice) {
    rt::injectSource("HOST (a)", "url-a");
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(2), 0);
    ASSERT_TRUE(waitUntil([] { return HaveSourcesChanged(); }));

    ASSERT_EQ(BeginQuerySources(), 0);
    capture.clear();
    // A second begin on the same thread would wait for itself forever.
    EXPECT_EQ(BeginQuerySources(), 1);
    EXPECT_TRUE(capture.contains(Error, "already locked"));
    EXPECT_TRUE(HaveSourcesChanged());
    EXPECT_EQ(EndQuerySources(), 0);  // nothing read
    EXPECT_FALSE(HaveSourcesChanged());
    capture.clear();
    EXPECT_EQ(EndQuerySources(), 1);  // not locked any more
    EXPECT_TRUE(capture.contains(Error, "not locked"));

    // The finding thread was not held up: later changes still arrive.
    rt::injectSource("HOST (b)", "url-b");
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}, {"HOST (b)", "url-b"}}));
}

// Stopping inside a query would wait for a thread that waits for the host's lock.
TEST_F(DiscoveryExportsTest, StopAndShutdownInsideAQueryDoNotHang) {
    rt::injectSource("HOST (a)", "url-a");
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(2), 0);
    ASSERT_TRUE(waitUntil([] { return HaveSourcesChanged(); }));

    ASSERT_EQ(BeginQuerySources(), 0);
    rt::injectSource("HOST (b)", "url-b");  // the thread will wait for the list
    capture.clear();
    EXPECT_EQ(StopFindingSources(), 1);
    EXPECT_TRUE(
        capture.contains(Error, "Cannot stop finding sources while the source list is locked"));
    EXPECT_EQ(EndQuerySources(), 0);
    EXPECT_EQ(StopFindingSources(), 0);

    ASSERT_EQ(StartFindingSources(2), 0);
    ASSERT_EQ(BeginQuerySources(), 0);
    EXPECT_EQ(ShutdownNDI(), 0);
    EXPECT_EQ(rt::libraryState().liveFinders, 0);
    EXPECT_EQ(BeginQuerySources(), 1);

    // A new start works normally.
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(2), 0);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}, {"HOST (b)", "url-b"}}));
}

// The host follows the query protocol while the runtime publishes and removes senders.
TEST_F(DiscoveryExportsTest, TheHostSeesEveryChangeAndGetsEachListExactly) {
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(100), 0);

    auto publish = [](const char* name) {
        NDIlib_send_create_t create;
        create.p_ndi_name = name;
        return NDIlib_send_create(&create);
    };
    auto entry = [](NDIlib_send_instance_t sender) {
        const rt::SenderInfo info = rt::senderInfo(sender);
        return NDISource(info.fullName, info.urlAddress);
    };

    NDIlib_send_instance_t camera = publish("camera");
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(nextChange(), (Sources{entry(camera)}));

    NDIlib_send_instance_t screen = publish("screen");
    EXPECT_EQ(nextChange(), (Sources{entry(camera), entry(screen)}));

    // Replaced within one polling cycle: the count stays 2.
    const NDISource gone = entry(camera);
    NDIlib_send_destroy(camera);
    NDIlib_send_instance_t stage = publish("stage");
    Sources replaced = nextChange();
    // Should a poll fall between the two calls, the host sees that state first.
    if (replaced == Sources{entry(screen)})
        replaced = nextChange();
    EXPECT_EQ(replaced, (Sources{entry(screen), entry(stage)}));
    EXPECT_EQ(std::count(replaced.begin(), replaced.end(), gone), 0);

    NDIlib_send_destroy(screen);
    NDIlib_send_destroy(stage);
    EXPECT_EQ(nextChange(), Sources{});
    EXPECT_FALSE(HaveSourcesChanged());
}

// Discovery started and stopped and the list queried while the runtime's list changes
// every millisecond. Each list read must be a prefix of one generation of the list.
TEST_F(DiscoveryExportsTest, StressStartStopAndQueriesAgainstAChangingList) {
    ASSERT_EQ(InitializeNDI(), 0);
    std::atomic<bool> running{true};
    std::thread changer([&running] {
        for (int generation = 0; running; ++generation) {
            rt::clearInjectedSources();
            const int size = generation % 5;
            for (int i = 0; i < size; ++i) {
                const std::string name = "g" + std::to_string(generation) + "-" + std::to_string(i);
                rt::injectSource(name.c_str(), ("url-" + name).c_str());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    int queries = 0;
    int nonEmpty = 0;
    // At least 1.5 s, then on until enough queries were made (or 20 s passed): sleeps are
    // coarse on some systems (Windows: up to a timer tick), and a loaded machine slows both.
    const auto start = std::chrono::steady_clock::now();
    const auto longEnough = start + std::chrono::milliseconds(1500);
    const auto limit = start + std::chrono::seconds(20);
    for (int round = 0; std::chrono::steady_clock::now() < longEnough ||
                        (queries <= 10 && std::chrono::steady_clock::now() < limit);
         ++round) {
        ASSERT_EQ(StartFindingSources(1 + round % 3), 0);
        // Each round polls for 10 ms by the clock, not for a number of sleeps: Windows
        // rounds a sleep below a millisecond down to none, and rounds without time between
        // them stopped every finding thread before its first cycle.
        const auto roundEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
        while (std::chrono::steady_clock::now() < roundEnd) {
            if (HaveSourcesChanged()) {
                Sources sources;
                ASSERT_TRUE(querySources(sources));
                ++queries;
                if (!sources.empty())
                    ++nonEmpty;
                const std::string generation =
                    sources.empty() ? "" : sources[0].name.substr(0, sources[0].name.find('-'));
                for (size_t i = 0; i < sources.size(); ++i) {
                    const std::string name = generation + "-" + std::to_string(i);
                    ASSERT_EQ(sources[i], NDISource(name, "url-" + name));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (round % 4 == 3) {
            ASSERT_EQ(StopFindingSources(), 0);
        }
    }
    running = false;
    changer.join();
    ASSERT_EQ(StopFindingSources(), 0);
    EXPECT_GT(queries, 10);
    EXPECT_GT(nonEmpty, 0);
}

// Outside a query each per-index read takes the list's lock for its own length: it sees
// one whole entry even while the finding thread rebuilds the list under it.
TEST_F(DiscoveryExportsTest, ReadsOutsideAQueryAreWholeWhileTheListIsRebuilt) {
    ASSERT_EQ(InitializeNDI(), 0);
    std::atomic<bool> running{true};
    std::thread changer([&running] {
        for (int generation = 0; running; ++generation) {
            rt::clearInjectedSources();
            for (int i = 0; i < 3; ++i) {
                // Longer than any short-string buffer, so each copy lives on the heap.
                const std::string name = "generation " + std::to_string(generation) + " source " +
                                         std::to_string(i) + " of the list";
                rt::injectSource(name.c_str(), ("url-" + name).c_str());
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    ASSERT_EQ(StartFindingSources(0), 0);

    int lengthsRead = 0;
    int entriesRead = 0;
    int torn = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
    while (std::chrono::steady_clock::now() < end) {
        for (int index = 0; index < 3; ++index) {
            int nameLength = 0;
            int urlLength = 0;
            if (GetSourcesStringLengths(&nameLength, &urlLength, index) == 0) {
                ++lengthsRead;
                torn += urlLength != nameLength + 4;
            }
            char name[128] = "";
            char url[128] = "";
            if (GetSourceAtIndex(name, url, index) == 0) {
                ++entriesRead;
                const std::string text(name);
                torn += std::string(url) != "url-" + text || text.rfind("generation ", 0) != 0 ||
                        text.find(" source " + std::to_string(index) + " of the list") ==
                            std::string::npos;
            }
        }
    }
    running = false;
    changer.join();
    EXPECT_EQ(StopFindingSources(), 0);
    EXPECT_GT(lengthsRead, 0);
    EXPECT_GT(entriesRead, 0);
    EXPECT_EQ(torn, 0);
}

// A call that reports failure leaves discovery as it found it.
TEST_F(DiscoveryExportsTest, ACallThatFailsChangesNothing) {
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"StopFindingSources inside a query",
         [] {
             ASSERT_EQ(BeginQuerySources(), 0);
             EXPECT_EQ(StopFindingSources(), 1);
             EXPECT_EQ(EndQuerySources(), 0);
             // Discovery still runs: a new source is reported.
             rt::injectSource("HOST (later)", "url-later");
             EXPECT_TRUE(waitUntil([] { return HaveSourcesChanged(); }));
         }},
        {"EndQuerySources without BeginQuerySources",
         [] {
             rt::injectSource("HOST (later)", "url-later");
             ASSERT_TRUE(waitUntil([] { return HaveSourcesChanged(); }));
             EXPECT_EQ(EndQuerySources(), 1);
             // The pending change is still pending.
             EXPECT_TRUE(HaveSourcesChanged());
         }},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        rt::reset();
        rt::injectSource("HOST (a)", "url-a");
        ASSERT_EQ(InitializeNDI(), 0);
        ASSERT_EQ(StartFindingSources(2), 0);
        EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));
        testCase.run();
        EXPECT_EQ(ShutdownNDI(), 0);
    }
}

// A query begun on one host thread and never ended there: ending it on another thread
// (even one that got the same thread id) is refused, stopping from a third thread does not
// wait for it, and a query older than the limit is reported and taken back.
TEST_F(DiscoveryExportsTest, AQueryLeftOpenByAnotherThreadHoldsNothingUpForGood) {
    korvel::test::Watchdog watchdog("the left-open query test",
                                    NDIFinder::QueryLimit + std::chrono::seconds(30));
    rt::injectSource("HOST (a)", "url-a");
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(StartFindingSources(2), 0);
    EXPECT_EQ(nextChange(), (Sources{{"HOST (a)", "url-a"}}));

    // The opener stays alive until told, so the other threads below have other ids.
    std::mutex lock;
    std::condition_variable changed;
    bool opened = false;
    bool leave = false;
    std::thread::id opener;
    const auto openedAt = std::chrono::steady_clock::now();
    std::thread openerThread([&] {
        opener = std::this_thread::get_id();
        EXPECT_EQ(BeginQuerySources(), 0);
        std::unique_lock<std::mutex> guard(lock);
        opened = true;
        changed.notify_all();
        changed.wait(guard, [&] { return leave; });
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return opened; });
    }
    // The finding thread sees the change at its next poll and then waits for the list.
    rt::injectSource("HOST (b)", "url-b");
    ASSERT_TRUE(waitForFindCalls(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    std::thread([] { EXPECT_EQ(StopFindingSources(), 0); }).join();
    std::thread([] { EXPECT_EQ(EndQuerySources(), 1) << "not this thread's query"; }).join();
    {
        std::lock_guard<std::mutex> guard(lock);
        leave = true;
    }
    changed.notify_all();
    openerThread.join();
    // The opener is gone without ending its query; a new thread may well get its id.
    bool sameId = false;
    std::thread([&] {
        sameId = std::this_thread::get_id() == opener;
        EXPECT_EQ(EndQuerySources(), 1) << "not this thread's query";
    }).join();
    RecordProperty("EndingThreadReusedTheOpenersId", sameId ? "yes" : "no");

    ASSERT_EQ(StartFindingSources(2), 0);
    EXPECT_FALSE(HaveSourcesChanged()) << "no rebuild while the query is open";
    // Taken back once the limit has passed, by the finding thread or by this begin.
    capture.clear();
    Sources sources;
    ASSERT_TRUE(querySources(sources));
    EXPECT_GE(std::chrono::steady_clock::now() - openedAt, NDIFinder::QueryLimit);
    // Reported by whichever took it back; the finding thread may still be writing it.
    EXPECT_TRUE(waitUntil([this] {
        return capture.contains(Warning,
                                "Source list query left open for more than 5000 ms: taken back");
    }));
    // The new finding thread may first report the emptied list, then the rebuilt one.
    const Sources expected{{"HOST (a)", "url-a"}, {"HOST (b)", "url-b"}};
    EXPECT_TRUE(waitUntil([&] {
        if (sources != expected && HaveSourcesChanged())
            querySources(sources);
        return sources == expected;
    }));
    EXPECT_EQ(sources, expected);
}
