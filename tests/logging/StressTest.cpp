#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/Log.h"
#include "logging/LoggingExports.h"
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
    struct Case {
        const char* name;
        void (*switchOff)();
    };
    const Case cases[] = {
        {"DisableLogging", [] { DisableLogging(); }},
        {"SetLogFunction(nullptr)", [] { SetLogFunction(nullptr); }},
    };
    for (const Case& testCase : cases) {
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
