#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/ConsoleSink.h"
#include "logging/FileSink.h"
#include "logging/Log.h"
#include "logging/UnityConsoleSink.h"
#include "platform/os/Console.h"
#include "tests/logging/StdoutCapture.h"
#include "tests/support/TempDir.h"

using namespace korvel::logging;

namespace {

std::string openError(FileSink& sink) {
    try {
        sink.open();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

std::vector<std::pair<int, std::string>> received;

void receive(int level, const char* text) {
    received.emplace_back(level, text);
}

std::string expandThrough(LogSink& sink, LogLevel level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    sink.log(level, format, args);
    va_end(args);
    return {};
}

}  // namespace

TEST(FileSinkTest, OpenFailuresThrowTheirTexts) {
    korvel::test::TempDir dir;
    FileSink unnamed;
    EXPECT_EQ("No file name set for FileSink.", openError(unnamed));
    FileSink directory(dir.path());
    EXPECT_EQ("Couldn't open log file for writing.", openError(directory));
    FileSink missingFolder(dir.file("none/x.log"));
    EXPECT_EQ("Couldn't open log file for writing.", openError(missingFolder));
    EXPECT_FALSE(missingFolder.isOpen());
}

TEST(FileSinkTest, OpeningTruncatesAndEveryLeveledLineGetsPrefixAndLineEnd) {
    korvel::test::TempDir dir;
    std::string path = dir.file("x.log");
    std::ofstream(path) << "old content\n";
    FileSink sink(path);
    EXPECT_EQ(File, sink.getOutput());
    EXPECT_FALSE(sink.isOpen()) << "constructing does not open";
    sink.open();
    ASSERT_TRUE(sink.isOpen());
    EXPECT_EQ("", readFile(path));
    sink.log(Error, "text");
    sink.log("plain");
    sink.log(static_cast<LogLevel>(11), "odd");
    expandThrough(sink, Debug, "%d-%s", 7, "x");
    EXPECT_EQ("[ERROR] text\nplain\n[?]odd\n[DEBUG] 7-x\n", readFile(path));

    sink.close();
    sink.log(Error, "dropped");
    expandThrough(sink, Error, "%s", "dropped");
    EXPECT_FALSE(sink.isOpen());
    sink.open();
    EXPECT_EQ("", readFile(path)) << "reopening truncates again";
    sink.open(dir.file("y.log"));
    EXPECT_EQ(path, sink.getLogFileName()) << "an open sink ignores a new name";
    sink.close();
    sink.open(dir.file("y.log"));
    EXPECT_EQ(dir.file("y.log"), sink.getLogFileName());
}

TEST(FileSinkTest, LogLinesCarryThePrefixTwiceAndABlankLine) {
    korvel::test::TempDir dir;
    std::string path = dir.file("korvel_Log.log");
    {
        Log log;
        LogSettings settings;
        settings.output = File;
        settings.fileName = path.c_str();
        ASSERT_TRUE(log.setup(settings));
        log.log(Info, "korvel NDI", "Created NDI sender '%s'", "cam");
        log.logWarning("careful");
    }
    EXPECT_EQ(
        "[INFO]  korvel NDI: [INFO]  Created NDI sender 'cam'\n\n"
        "[WARN]  [WARN]   careful\n\n",
        readFile(path));
}

TEST(LongLines, A64KiBExpansionReachesTheFileAndTheHostWhole) {
    korvel::test::TempDir dir;
    std::string path = dir.file("long.log");
    std::string big(64 * 1024, 'x');
    big.back() = 'y';

    Log fileLog;
    LogSettings settings;
    settings.output = File;
    settings.fileName = path.c_str();
    ASSERT_TRUE(fileLog.setup(settings));
    fileLog.log(Info, "t", "<%s>", big.c_str());
    fileLog.close();
    EXPECT_EQ("[INFO]  t: [INFO]  <" + big + ">\n\n", readFile(path));

    received.clear();
    Log unityLog;
    settings.output = UnityConsole;
    ASSERT_TRUE(unityLog.setup(settings));
    std::static_pointer_cast<UnityConsoleSink>(unityLog.getLogSink())->setLogFunction(&receive);
    unityLog.log(Warning, "t", "<%s>", big.c_str());
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(Warning, received[0].first);
    EXPECT_EQ("t: [WARN]  <" + big + ">\n", received[0].second);
}

TEST(UnityConsoleSinkTest, DropsLinesUntilAFunctionIsSetThenPassesLevels) {
    received.clear();
    UnityConsoleSink sink;
    EXPECT_EQ(UnityConsole, sink.getOutput());
    EXPECT_FALSE(sink.isOpen());
    sink.open();
    EXPECT_FALSE(sink.isOpen());
    sink.log(Info, "dropped");
    sink.log("dropped");
    expandThrough(sink, Info, "%s", "dropped");
    EXPECT_TRUE(received.empty());

    sink.setLogFunction(&receive);
    EXPECT_TRUE(sink.isOpen());
    EXPECT_EQ(&receive, sink.getLogFunction());
    sink.log(Fatal, "100%s");
    sink.log("untagged");
    expandThrough(sink, Verbose, "%d%%", 50);
    sink.log(static_cast<LogLevel>(42), "odd");
    const std::vector<std::pair<int, std::string>> expected = {
        {5, "100%s"}, {1, "untagged"}, {0, "50%"}, {42, "odd"}};
    EXPECT_EQ(expected, received);

    sink.close();
    EXPECT_FALSE(sink.isOpen());
    EXPECT_EQ(nullptr, sink.getLogFunction());
}

TEST(ConsoleSinkTest, PrintsExpansionsAndFinishedTextsVerbatimOpenOrNot) {
    korvel::test::TempDir dir;
    StdoutCapture out(dir.file("stdout"));
    ConsoleSink sink;
    EXPECT_EQ(Console, sink.getOutput());
    EXPECT_FALSE(sink.isOpen());
    sink.log(Info, "before open %s\n");
    sink.open();
    EXPECT_TRUE(sink.isOpen());
    EXPECT_NE(nullptr, sink.getConsoleHandle());
    expandThrough(sink, Info, "%s=%d\n", "a", 1);
    sink.log("plain %d\n");
    sink.close();
    EXPECT_TRUE(sink.isOpen()) << "close does not end a console";
    EXPECT_EQ("before open %s\na=1\nplain %d\n", out.text());
}

TEST(ConsoleSinkTest, ColourTableIsStoredButNeverApplied) {
    korvel::test::TempDir dir;
    StdoutCapture out(dir.file("stdout"));
    ConsoleSink sink;
    const std::vector<std::pair<LogLevel, int>> defaults = {{Verbose, 7}, {Debug, 15}, {Info, 1},
                                                            {Warning, 6}, {Error, 4},  {Fatal, 4}};
    for (const auto& [level, color] : defaults) {
        EXPECT_EQ(color, sink.getTextColor(level)) << level;
    }
    sink.setTextColor(Info, 10);
    sink.setTextColor(static_cast<LogLevel>(9), 3);
    EXPECT_EQ(10, sink.getTextColor(Info));
    EXPECT_EQ(3, sink.getTextColor(static_cast<LogLevel>(9)));
    sink.log(Info, "plain\n");
    EXPECT_EQ("plain\n", out.text()) << "no colour escape reaches the output";
}

namespace {

// A console whose answers a test chooses; it records the calls it gets.
class ScriptedConsole : public korvel::os::Console {
public:
    HANDLE stdHandle = nullptr;
    HANDLE handleAfterAlloc = nullptr;
    bool attachResult = false;
    bool allocResult = false;
    bool reopenResult = true;
    std::vector<std::string> calls;

    HANDLE getStdHandle(DWORD which) override {
        calls.push_back("getStdHandle");
        EXPECT_EQ(korvel::os::STD_OUTPUT_HANDLE, which);
        return allocated ? handleAfterAlloc : stdHandle;
    }
    bool attachConsole(DWORD processId) override {
        calls.push_back("attachConsole");
        EXPECT_EQ(currentProcessId(), processId);
        return attachResult;
    }
    bool allocConsole() override {
        calls.push_back("allocConsole");
        allocated = allocResult;
        return allocResult;
    }
    bool freeConsole() override {
        calls.push_back("freeConsole");
        return true;
    }
    FILE* reopenStream(const char* device, const char* mode, FILE* stream) override {
        calls.push_back(std::string("reopenStream ") + device + " " + mode);
        return reopenResult ? stream : nullptr;
    }
    void closeStream(FILE*) override { calls.push_back("closeStream"); }

private:
    bool allocated = false;
};

HANDLE fakeHandle(intptr_t value) {
    return reinterpret_cast<HANDLE>(value);
}

}  // namespace

TEST(ConsoleSinkTest, OpenAttachesOrAllocatesAndReportsEachFailure) {
    struct Case {
        const char* name;
        HANDLE stdHandle;
        bool attach;
        bool alloc;
        HANDLE afterAlloc;
        bool reopen;
        std::string error;  // empty: opens
        std::vector<std::string> openCalls;
        std::vector<std::string> closeCalls;
    };
    const std::string reopen = "reopenStream conout$ w";
    const std::vector<Case> cases = {
        {"attached",
         fakeHandle(5),
         true,
         false,
         nullptr,
         true,
         "",
         {"getStdHandle", "attachConsole"},
         {}},
        {"allocated",
         nullptr,
         false,
         true,
         fakeHandle(6),
         true,
         "",
         {"getStdHandle", "allocConsole", "getStdHandle", reopen},
         {"closeStream", "freeConsole"}},
        {"attach refused",
         fakeHandle(5),
         false,
         true,
         fakeHandle(6),
         true,
         "",
         {"getStdHandle", "attachConsole", "allocConsole", "getStdHandle", reopen},
         {"closeStream", "freeConsole"}},
        {"redirect fails",
         nullptr,
         false,
         true,
         fakeHandle(6),
         false,
         "Redirecting output to console failed.",
         {"getStdHandle", "allocConsole", "getStdHandle", reopen},
         {}},
        {"no console at all",
         nullptr,
         false,
         false,
         nullptr,
         true,
         "Allocating logging console failed.",
         {"getStdHandle", "allocConsole"},
         {}},
        {"allocated without a handle",
         nullptr,
         false,
         true,
         nullptr,
         true,
         "Allocating logging console failed.",
         {"getStdHandle", "allocConsole", "getStdHandle", reopen},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto console = std::make_shared<ScriptedConsole>();
        console->stdHandle = c.stdHandle;
        console->attachResult = c.attach;
        console->allocResult = c.alloc;
        console->handleAfterAlloc = c.afterAlloc;
        console->reopenResult = c.reopen;
        korvel::os::Console::install(console);
        {
            ConsoleSink sink;
            std::string error;
            try {
                sink.open();
            } catch (const std::runtime_error& e) {
                error = e.what();
            }
            EXPECT_EQ(c.error, error);
            EXPECT_EQ(c.error.empty(), sink.isOpen());
            EXPECT_EQ(c.openCalls, console->calls);
            if (c.error.empty()) {
                sink.open();  // already open: asks nothing again
                EXPECT_EQ(c.openCalls, console->calls);
            }
            console->calls.clear();
        }
        EXPECT_EQ(c.closeCalls, console->calls) << "what the destructor released";
    }
    korvel::os::Console::install(nullptr);
}
