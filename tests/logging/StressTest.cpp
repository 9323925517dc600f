#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/Log.h"
#include "logging/LoggingExports.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/ProcessWide.h"
#include "platform/os/scripted/ScriptedDebugOutput.h"
#include "tests/logging/StdoutCapture.h"
#include "tests/support/TempDir.h"
#include "tests/support/WaitUntil.h"

using namespace korvel::logging;

namespace {

std::atomic<long> delivered{0};
std::atomic<long> malformed{0};

bool wellFormed(const std::string& line) {
    // "korvel NDI: ", a level prefix, "worker N line M payload", one line end.
    const std::string end = " payload\n";
    if (line.rfind("korvel NDI: [", 0) != 0 || line.size() < end.size() ||
        line.compare(line.size() - end.size(), end.size(), end) != 0 ||
        line.find('\n') != line.size() - 1) {
        return false;
    }
    size_t worker = line.find("worker ");
    return worker != std::string::npos && line.find("] ") < worker && line.find(" line ") > worker;
}

void hostFunction(int level, const char* text) {
    if (level < Verbose || level > Fatal || !wellFormed(text)) {
        malformed.fetch_add(1);
    }
    delivered.fetch_add(1);
}

}  // namespace

// Worker threads log all the time while the host's thread keeps disabling and
// re-enabling logging with another output: no line may use a released Log or
// sink, and every line that arrives is whole.
TEST(LoggingStress, ThreadsLogWhileTheHostSwitchesOutputs) {
    korvel::test::TempDir dir;
    std::string path = dir.file("stress.log");
    StdoutCapture console(dir.file("stdout"));

    std::atomic<bool> stop{false};
    std::atomic<long> attempts{0};
    std::vector<std::thread> workers;
    for (int worker = 0; worker < 8; ++worker) {
        workers.emplace_back([&, worker] {
            for (long i = 0; !stop.load(); ++i) {
                LogLevel level = static_cast<LogLevel>(i % 6);
                KORVEL_LOG(level, "korvel NDI", "worker %d line %ld %s", worker, i, "payload");
                attempts.fetch_add(1);
            }
        });
    }

    const LogOutput outputs[] = {UnityConsole, File, Console, None};
    for (int round = 0; round < 1000; ++round) {
        DisableLogging();
        LogSettings settings;
        settings.output = outputs[round % 4];
        settings.level = static_cast<LogLevel>(round % 3);
        settings.fileName = path.c_str();
        ASSERT_TRUE(EnableLogging(&settings)) << round;
        if (settings.output == UnityConsole) {
            SetLogFunction(&hostFunction);
        }
        EXPECT_EQ(settings.output != None, LoggingEnabled()) << round;
        std::this_thread::yield();
    }
    // End on each writing output for long enough that lines certainly arrive.
    using korvel::test::waitUntil;
    DisableLogging();
    LogSettings unity;
    unity.output = UnityConsole;
    ASSERT_TRUE(EnableLogging(&unity));
    SetLogFunction(&hostFunction);
    long before = delivered.load();
    waitUntil([&] { return delivered.load() > before; });
    DisableLogging();
    LogSettings file;
    file.output = File;
    file.fileName = path.c_str();
    ASSERT_TRUE(EnableLogging(&file));
    waitUntil([&] { return !readFile(path).empty(); });

    stop.store(true);
    for (auto& worker : workers) {
        worker.join();
    }
    DisableLogging();
    console.restore();

    EXPECT_GT(attempts.load(), 0);
    EXPECT_GT(delivered.load(), 0) << "the engine console received lines";
    EXPECT_EQ(0, malformed.load());

    // Each file entry is the sink's prefix, the Log's line and a blank line, never torn.
    std::istringstream written(readFile(path));
    std::string line;
    long entries = 0;
    bool expectBlank = false;
    while (std::getline(written, line)) {
#ifdef _WIN32
        // The log file has the platform's line ends.
        ASSERT_EQ('\r', line.empty() ? '\0' : line.back()) << line;
        line.pop_back();
#endif
        if (expectBlank) {
            EXPECT_EQ("", line);
            expectBlank = false;
            continue;
        }
        EXPECT_EQ('[', line.front()) << line;
        EXPECT_NE(std::string::npos, line.find("korvel NDI: [")) << line;
        EXPECT_NE(std::string::npos, line.find(" payload")) << line;
        expectBlank = true;
        ++entries;
    }
    EXPECT_FALSE(expectBlank) << "the last entry is complete";
    EXPECT_GT(entries, 0);
}

namespace {

// The two ways the host switches its function off.
struct SwitchOff {
    const char* name;
    void (*switchOff)();
};
const SwitchOff switchOffs[] = {
    {"DisableLogging", [] { DisableLogging(); }},
    {"SetLogFunction(nullptr)", [] { SetLogFunction(nullptr); }},
};

std::atomic<bool> hostMayBeCalled{false};
std::atomic<long> hostCalls{0};
std::atomic<long> lateHostCalls{0};

void guardedHostFunction(int, const char*) {
    if (!hostMayBeCalled.load()) {
        lateHostCalls.fetch_add(1);
    }
    hostCalls.fetch_add(1);
}

}  // namespace

// A managed host frees its function once DisableLogging or SetLogFunction(nullptr) has
// returned: from then on no thread may call it, however many are logging.
TEST(LoggingStress, TheHostFunctionIsNeverCalledOnceLoggingIsSwitchedOff) {
    for (const SwitchOff& testCase : switchOffs) {
        SCOPED_TRACE(testCase.name);
        hostCalls = 0;
        lateHostCalls = 0;
        std::atomic<bool> stop{false};
        std::vector<std::thread> workers;
        for (int worker = 0; worker < 6; ++worker) {
            workers.emplace_back([&stop, worker] {
                for (long i = 0; !stop.load(); ++i) {
                    KORVEL_LOG(Info, "korvel NDI", "worker %d line %ld", worker, i);
                }
            });
        }
        // 20,000 cycles, or as many as fit in a few seconds of a slow build.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        int cycles = 0;
        for (; cycles < 20000 && std::chrono::steady_clock::now() < end; ++cycles) {
            LogSettings settings;
            settings.output = UnityConsole;
            settings.level = Info;
            ASSERT_TRUE(EnableLogging(&settings));
            hostMayBeCalled = true;
            SetLogFunction(&guardedHostFunction);
            std::this_thread::yield();
            testCase.switchOff();
            hostMayBeCalled = false;
            DisableLogging();
        }
        stop = true;
        for (auto& worker : workers) {
            worker.join();
        }
        EXPECT_GT(cycles, 100);
        EXPECT_GT(hostCalls.load(), 0);
        EXPECT_EQ(lateHostCalls.load(), 0) << "in " << cycles << " cycles";
    }
}

namespace {

// A host function that, while `holding`, waits for what the switching thread holds: the
// managed callback that takes a lock of the host's main thread, or marshals to it.
struct BlockingHost {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;
    int entered = 0;
    int returned = 0;
    int callsAfterSwitch = 0;
    bool switched = false;
};

BlockingHost* blockingHost = nullptr;

void blockingHostFunction(int, const char*) {
    std::unique_lock<std::mutex> guard(blockingHost->lock);
    if (blockingHost->switched) {
        ++blockingHost->callsAfterSwitch;
    }
    ++blockingHost->entered;
    blockingHost->changed.notify_all();
    blockingHost->changed.wait(guard,
                               [] { return !blockingHost->holding || blockingHost->released; });
    ++blockingHost->returned;
    blockingHost->changed.notify_all();
}

}  // namespace

// A call of the host's function that waits for the thread switching logging off must not
// hold that thread for good: the switch returns after a bounded wait with a report, the
// call goes on to its end, and no call of the old function starts afterwards.
TEST(LoggingStress, SwitchingOffReturnsWhileTheHostFunctionWaitsForTheSwitchingThread) {
    for (const SwitchOff& testCase : switchOffs) {
        SCOPED_TRACE(testCase.name);
        auto reports = std::make_shared<korvel::os::ScriptedDebugOutput>();
        korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement debugger(reports);
        BlockingHost host;
        host.holding = true;
        blockingHost = &host;
        LogSettings settings;
        settings.output = UnityConsole;
        ASSERT_TRUE(EnableLogging(&settings));
        SetLogFunction(&blockingHostFunction);

        std::thread worker([] { KORVEL_LOG(Info, "korvel NDI", "%s", "waits for the host"); });
        {
            std::unique_lock<std::mutex> guard(host.lock);
            ASSERT_TRUE(host.changed.wait_for(guard, std::chrono::seconds(10),
                                              [&] { return host.entered == 1; }));
        }
        // Without a bound the switch would wait until this ends the call after 10 s.
        std::thread rescue([&host] {
            std::unique_lock<std::mutex> guard(host.lock);
            host.changed.wait_for(guard, std::chrono::seconds(10), [&] { return host.released; });
            host.released = true;
            host.changed.notify_all();
        });

        const auto started = std::chrono::steady_clock::now();
        testCase.switchOff();
        const long long took = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now() - started)
                                   .count();
        {
            std::lock_guard<std::mutex> guard(host.lock);
            host.switched = true;
            EXPECT_EQ(host.returned, 0) << "the host's call was still waiting";
        }
        EXPECT_LT(took, 5000) << "ms";
        EXPECT_GE(took, 900) << "ms: calls in progress are waited for";
        const auto texts = reports->texts();
        EXPECT_EQ(texts.size(), 1u);
        for (const auto& text : texts) {
            EXPECT_NE(text.find(L"still in progress"), std::wstring::npos);
        }

        // Other threads keep logging: none of them reaches the old function.
        std::thread late([] { KORVEL_LOG(Error, "korvel NDI", "%s", "after the switch"); });
        late.join();
        KORVEL_LOG(Error, "korvel NDI", "%s", "after the switch");
        {
            std::lock_guard<std::mutex> guard(host.lock);
            host.released = true;
            host.changed.notify_all();
        }
        worker.join();
        rescue.join();
        EXPECT_EQ(host.returned, 1);
        EXPECT_EQ(host.callsAfterSwitch, 0);
        DisableLogging();
        blockingHost = nullptr;
    }
}
