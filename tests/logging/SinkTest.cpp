/*
 * Drives the file, host-function and console sinks, alone or through a Log, and compares the exact
 * bytes or calls that come out. File tests read the log back from a temporary folder, host tests
 * collect calls in the shared `received` list, and console tests capture standard output or put a
 * scripted console in place of the system's. The disk-full tests lower the process's file size
 * limit and watch what reaches the debugger output. Replacements and captures have to be in place
 * before a sink uses them and must outlive it, so the order of declarations matters.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "logging/ConsoleSink.h"
#include "logging/FileSink.h"
#include "logging/Log.h"
#include "logging/UnityConsoleSink.h"
#include "platform/os/Console.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/scripted/ScriptedDebugOutput.h"
#include "tests/logging/StdoutCapture.h"
#include "tests/support/TempDir.h"

using namespace korvel::logging;

namespace {

// Turns the outcome of open() into a string, so a success shows up as "no exception" in the failed
// comparison. Exceptions of another type pass through and fail the test.
std::string openError(FileSink& sink) {
    try {
        sink.open();
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no exception";
}

// Global because the sink takes a plain function pointer, which cannot carry a capture. Tests
// share it, so each one that reads it clears it first.
std::vector<std::pair<int, std::string>> received;

void receive(int level, const char* text) {
    // The pair's std::string copies the text, so the sink's buffer may go away after the call.
    received.emplace_back(level, text);
}

// Packs its arguments into a va_list to reach the sink's formatting overload; the other log
// overloads take finished text and expand nothing.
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
    // The path names an existing folder, which cannot be opened as a file for writing.
    FileSink directory(dir.path());
    EXPECT_EQ("Couldn't open log file for writing.", openError(directory));
    // The parent folder "none" does not exist, so this also shows that open() creates no folders.
    FileSink missingFolder(dir.file("none/x.log"));
    EXPECT_EQ("Couldn't open log file for writing.", openError(missingFolder));
    EXPECT_FALSE(missingFolder.isOpen());
}

TEST(FileSinkTest, OpeningTruncatesAndEveryLeveledLineGetsPrefixAndLineEnd) {
    korvel::test::TempDir dir;
    std::string path = dir.file("x.log");
    // The temporary stream is destroyed at the end of this statement, so the old content is on
    // disk before the sink opens the file.
    std::ofstream(path) << "old content\n";
    FileSink sink(path);
    EXPECT_EQ(File, sink.getOutput());
    EXPECT_FALSE(sink.isOpen()) << "constructing does not open";
    sink.open();
    ASSERT_TRUE(sink.isOpen());
    // Empty before anything is logged: the truncation belongs to open(), not to the first write.
    EXPECT_EQ("", readFile(path));
    sink.log(Error, "text");
    sink.log("plain");
    // 11 is no named level: the line still gets through, marked "[?]" with no space after it.
    sink.log(static_cast<LogLevel>(11), "odd");
    expandThrough(sink, Debug, "%d-%s", 7, "x");
    // Read while the sink is still open, so every line must have left the sink's buffers by the
    // time log() returns.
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
    // Log builds a line with its own prefix and line end, then the file sink adds both once more.
    // That gives the second "[INFO]" and the blank line. Without a tag the message is set off by
    // one extra space.
    EXPECT_EQ(
        "[INFO]  korvel NDI: [INFO]  Created NDI sender 'cam'\n\n"
        "[WARN]  [WARN]   careful\n\n",
        readFile(path));
}

TEST(LongLines, A64KiBExpansionReachesTheFileAndTheHostWhole) {
    korvel::test::TempDir dir;
    std::string path = dir.file("long.log");
    std::string big(64 * 1024, 'x');
    // A different last character makes a lost or overwritten tail visible, which a run of equal
    // letters could hide.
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
    // The cast is unchecked and holds only because this Log was set up with UnityConsole. The
    // function has to be set before logging, since the sink drops lines until then.
    std::static_pointer_cast<UnityConsoleSink>(unityLog.getLogSink())->setLogFunction(&receive);
    unityLog.log(Warning, "t", "<%s>", big.c_str());
    // One call for the whole text: the line must not be handed over in pieces.
    ASSERT_EQ(1u, received.size());
    EXPECT_EQ(Warning, received[0].first);
    EXPECT_EQ("t: [WARN]  <" + big + ">\n", received[0].second);
}

TEST(UnityConsoleSinkTest, DropsLinesUntilAFunctionIsSetThenPassesLevels) {
    received.clear();
    UnityConsoleSink sink;
    EXPECT_EQ(UnityConsole, sink.getOutput());
    EXPECT_FALSE(sink.isOpen());
    // open() alone does not open this sink; having a function is what makes it open.
    sink.open();
    EXPECT_FALSE(sink.isOpen());
    sink.log(Info, "dropped");
    sink.log("dropped");
    expandThrough(sink, Info, "%s", "dropped");
    EXPECT_TRUE(received.empty());

    sink.setLogFunction(&receive);
    EXPECT_TRUE(sink.isOpen());
    EXPECT_EQ(&receive, sink.getLogFunction());
    // Finished text is not a format, so "%s" must arrive untouched.
    sink.log(Fatal, "100%s");
    sink.log("untagged");
    expandThrough(sink, Verbose, "%d%%", 50);
    sink.log(static_cast<LogLevel>(42), "odd");
    const std::vector<std::pair<int, std::string>> expected = {
        {5, "100%s"}, {1, "untagged"}, {0, "50%"}, {42, "odd"}};
    // Levels arrive as plain numbers, even the unnamed 42, and text logged without a level arrives
    // as 1. Unlike the file sink, this one adds neither prefix nor line end.
    EXPECT_EQ(expected, received);

    sink.close();
    EXPECT_FALSE(sink.isOpen());
    EXPECT_EQ(nullptr, sink.getLogFunction());
}

TEST(ConsoleSinkTest, PrintsExpansionsAndFinishedTextsVerbatimOpenOrNot) {
    korvel::test::TempDir dir;
    // Declared before the sink, so standard output stays redirected until the sink is destroyed.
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
    // Only the va_list overload expands: "%s=%d" becomes "a=1", while "%s" and "%d" in finished
    // texts stay. The line ends come from the texts themselves.
    EXPECT_EQ("before open %s\na=1\nplain %d\n", out.text());
}

TEST(ConsoleSinkTest, ColoursAreNeverApplied) {
    korvel::test::TempDir dir;
    StdoutCapture out(dir.file("stdout"));
    ConsoleSink sink;
    std::string expected;
    for (LogLevel level : {Verbose, Debug, Info, Warning, Error, Fatal, static_cast<LogLevel>(9)}) {
        // Each level gets its own colour number, 10 for the first and 19 for the unnamed level 9,
        // so a colour that was applied would change the captured bytes.
        sink.setTextColor(level, 10 + static_cast<int>(level));
        const std::string text = "level " + std::to_string(static_cast<int>(level)) + "\n";
        sink.log(level, text.c_str());
        expandThrough(sink, level, "%s\n", "expanded");
        expected += text + "expanded\n";
    }
    EXPECT_EQ(expected, out.text()) << "no colour escape reaches the output";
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
        EXPECT_EQ(STD_OUTPUT_HANDLE, which);
        // The answer changes once allocConsole() has succeeded, so a sink that kept the handle
        // from its first question would miss the new one.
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
        // Hands back the stream without reopening it, which leaves the test's real standard output
        // alone; null plays the failed redirect.
        return reopenResult ? stream : nullptr;
    }
    // Only recorded: closing the stream for real would cut off the test program's own output.
    void closeStream(FILE*) override { calls.push_back("closeStream"); }

private:
    bool allocated = false;
};

// Makes a non-null handle that is only compared and never used for output.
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
    // Each case lists the exact order of calls. Attaching is tried only when a standard handle
    // exists, and a refusal falls back to allocating. After allocating, the handle is asked for
    // again and the stream redirected. A null handle at that point fails the opening even though
    // the redirect worked.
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
        // Installed before the sink is created and kept until after its block, so the destructor's
        // calls are recorded too.
        korvel::os::ProcessWide<korvel::os::Console>::Replacement inPlace(console);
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
            // Drops the calls made by open(), so that only those of the destructor are compared
            // below. An attached console must cause none, as the sink did not create it.
            console->calls.clear();
        }
        EXPECT_EQ(c.closeCalls, console->calls) << "what the destructor released";
    }
}

namespace {

// What the debugger output received while the object lived.
class DebugReports {
public:
    std::vector<std::string> all() {
        std::vector<std::string> reports;
        for (const std::wstring& text : debugger->texts()) {
            // Narrows each wide character by itself, which is faithful for ASCII text only.
            reports.emplace_back(text.begin(), text.end());
        }
        return reports;
    }

private:
    // Must stay declared before `inPlace`: members are initialised in this order, and the
    // replacement is built from this pointer.
    std::shared_ptr<korvel::os::ScriptedDebugOutput> debugger =
        std::make_shared<korvel::os::ScriptedDebugOutput>();
    korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement inPlace{debugger};
};

// Files of this process may grow to `bytes` only, as on a disk that has that much room
// left; the old limit comes back when the object goes. A write beyond it is cut short or
// fails (EFBIG), the size-limit signal ignored.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved);
        // Set before the limit is lowered, because the default action of SIGXFSZ ends the process.
        previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit changes. The hard limit stays, so the destructor may raise the soft
        // one again without privileges.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so no write can meet the low limit with the
        // signal active.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

private:
    rlimit saved{};
    void (*previousHandler)(int) = nullptr;
};

std::string numberedLine(int number) {
    char text[80];
    std::snprintf(text, sizeof(text), "line %03d %s", number, std::string(40, 'x').c_str());
    return text;
}

}  // namespace

// A disk that fills up and frees again: the lines that did not fit are lost whole, none is
// torn or written twice, the failure is reported once, and writing resumes.
TEST(FileSinkTest, AFullDiskLosesWholeLinesReportsOnceAndRecovers) {
    korvel::test::TempDir dir;
    std::string path = dir.file("full.log");
    DebugReports debugger;
    FileSink sink(path);
    sink.open();
    for (int i = 0; i < 10; ++i) {
        sink.log(Info, numberedLine(i).c_str());
    }
    const size_t before = readFile(path).size();
    {
        // Room for two and a half more lines.
        FileSizeLimit limit(before + 2 * 58 + 30);
        for (int i = 10; i < 60; ++i) {
            sink.log(Info, numberedLine(i).c_str());
        }
        // A failed write must not close the sink, or the lines after the limit is lifted would be
        // dropped.
        EXPECT_TRUE(sink.isOpen());
    }
    for (int i = 60; i < 100; ++i) {
        sink.log(Info, numberedLine(i).c_str());
    }

    std::istringstream written(readFile(path));
    std::string line;
    std::vector<int> numbers;
    while (std::getline(written, line)) {
        int number = -1;
        // A fragment left by a cut write would fail here or in the whole-line comparison below.
        ASSERT_EQ(1, std::sscanf(line.c_str(), "[INFO]  line %d", &number)) << line;
        EXPECT_EQ("[INFO]  " + numberedLine(number), line) << "a whole line";
        if (!numbers.empty()) {
            EXPECT_GT(number, numbers.back()) << "each line once, in order";
        }
        numbers.push_back(number);
    }
    // getline() also accepts a last line without its end, so that end is checked separately.
    EXPECT_EQ('\n', readFile(path).back());
    std::vector<int> expected;
    for (int i = 0; i < 12; ++i) {
        expected.push_back(i);
    }
    for (int i = 60; i < 100; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(expected, numbers);
    const std::vector<std::string> reports = debugger.all();
    // 48 lines were lost, yet the debugger output got a single report.
    ASSERT_EQ(1u, reports.size());
    // Position 0 means the report starts with this text; the reason after the colon is left open.
    EXPECT_EQ(0u, reports[0].find("Couldn't write log file '" + path + "': ")) << reports[0];
}

// A file that takes nothing at all (a disk with no room): opening works, and the first lost
// line is reported, once.
TEST(FileSinkTest, AFileThatTakesNothingIsReportedOnce) {
    korvel::test::TempDir dir;
    std::string path = dir.file("full-disk.log");
    FileSizeLimit noRoom(0);
    DebugReports debugger;
    Log log;
    LogSettings settings;
    settings.output = File;
    settings.fileName = path.c_str();
    // Succeeds under a limit of 0 bytes, since creating an empty file writes no content.
    ASSERT_TRUE(log.setup(settings));
    for (int i = 0; i < 5; ++i) {
        log.log(Info, "korvel NDI", "lost line %d", i);
    }
    const std::vector<std::string> reports = debugger.all();
    ASSERT_EQ(1u, reports.size());
    // The system's text for EFBIG, which shows that the report carries the cause of the failed
    // write.
    EXPECT_NE(std::string::npos, reports[0].find("File too large")) << reports[0];
}
