/*
 * Drives the exported logging functions the way a host does, through EnableLogging,
 * SetLogFunction, Log and DisableLogging, and checks which text comes out where. They share one
 * process-wide Logger, so the fixture drops it after a test and none inherits the output of
 * another. For the engine's console the order counts: the host function takes effect only when it
 * is set after EnableLogging has made the sink. Failures are watched through captured standard
 * output and a scripted debugger output. Consoles are tested with a fake one, with descriptor 1
 * really closed, and in a forked child that has its own pseudo terminal.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "logging/FileSink.h"
#include "logging/Log.h"
#include "logging/LoggingExports.h"
#include "platform/os/Console.h"
#include "platform/os/DebugOutput.h"
#include "platform/os/scripted/ScriptedDebugOutput.h"
#include "tests/logging/StdoutCapture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/NonRegularFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/Watchdog.h"

using namespace korvel::logging;

namespace {

// Global because the exports take a plain function pointer, which cannot carry a test's state
// along.
std::vector<std::pair<int, std::string>> hostLines;

// Copies the text into a string, so the recorded line does not depend on the logger's buffer after
// the call returns.
void hostFunction(int level, const char* text) {
    hostLines.emplace_back(level, text);
}

// Only the pointer to the file name is stored: the caller's string must live until EnableLogging
// has used it. Left out, the name is null, which one test below relies on.
LogSettings settingsFor(LogOutput output, LogLevel level = Debug, const char* fileName = nullptr) {
    LogSettings settings;
    settings.output = output;
    settings.level = level;
    settings.fileName = fileName;
    return settings;
}

class LoggingExports : public ::testing::Test {
protected:
    void SetUp() override { hostLines.clear(); }
    // Runs after a failed ASSERT too, so a test that stops early does not leave its Logger to the
    // next one, where EnableLogging would keep the old output.
    void TearDown() override { DisableLogging(); }
};

}  // namespace

TEST_F(LoggingExports, EngineConsoleNeedsTheHostFunctionAfterEveryEnable) {
    SetLogFunction(&hostFunction);  // before EnableLogging: no effect
    LogSettings settings = settingsFor(UnityConsole);
    EXPECT_TRUE(EnableLogging(&settings));
    EXPECT_FALSE(LoggingEnabled());
    ::Log(Info, "dropped");
    EXPECT_TRUE(EnableLogging(&settings)) << "set up again, keeping the sink";
    // Holding the sink here keeps it alive, so equal pointers below mean the same object and not a
    // new one at a reused address.
    auto sink = Logger->getLogSink();
    EXPECT_TRUE(EnableLogging(&settings));
    EXPECT_EQ(sink, Logger->getLogSink());

    SetLogFunction(&hostFunction);
    EXPECT_TRUE(LoggingEnabled());
    ::Log(Warning, "hello");
    SetLogFunction(nullptr);
    EXPECT_FALSE(LoggingEnabled());
    ::Log(Warning, "dropped");
    // Set once more so that DisableLogging has a registered function to forget; the sink made
    // after it must not start out with this one.
    SetLogFunction(&hostFunction);

    DisableLogging();
    EXPECT_FALSE(Logger);
    EXPECT_FALSE(LoggingEnabled());
    ::Log(Warning, "dropped");
    EXPECT_TRUE(EnableLogging(&settings));
    EXPECT_FALSE(LoggingEnabled()) << "a new sink waits for the function again";
    ::Log(Warning, "dropped");

    // Of all the lines logged above only "hello" was written while both a Log and a host function
    // were there. The sink gets the tag, the level prefix and the closing newline as one text.
    const std::vector<std::pair<int, std::string>> expected = {
        {Warning, "korvel Log: [WARN]  hello\n"}};
    EXPECT_EQ(expected, hostLines);
}

TEST_F(LoggingExports, EnablingTwiceKeepsTheFirstOutput) {
    korvel::test::TempDir dir;
    std::string path = dir.file("first.log");
    LogSettings file = settingsFor(File, Debug, path.c_str());
    ASSERT_TRUE(EnableLogging(&file));
    StdoutCapture out(dir.file("stdout"));
    LogSettings console = settingsFor(Console, Verbose);
    EXPECT_TRUE(EnableLogging(&console));
    EXPECT_TRUE(LoggingEnabled());
    EXPECT_EQ(File, Logger->getOutput());
    SetLogFunction(&hostFunction);  // output is File: changes nothing
    ::Log(Info, "to the file");
    ::Log(Verbose, "below the first level");
    // Ends the logging before the file is read back, so the check does not depend on when the sink
    // flushes.
    DisableLogging();
    EXPECT_EQ("", out.text());
    EXPECT_TRUE(hostLines.empty());
    // The prefix and the newline appear twice: the sink receives "korvel Log: [INFO]  to the
    // file\n", the same form the host function gets, and the file has another prefix before it and
    // another newline after it.
    EXPECT_EQ("[INFO]  korvel Log: [INFO]  to the file\n\n", readFile(path));
}

TEST_F(LoggingExports, AFileThatCannotOpenReportsOnStdoutAndToTheDebugger) {
    korvel::test::TempDir dir;
    auto debugger = std::make_shared<korvel::os::ScriptedDebugOutput>();
    // An optional lets the test end the replacement by reset() before the checks, instead of at
    // the end of the scope.
    std::optional<korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement> debugging(
        std::in_place, debugger);
    // The folder "missing" is not created in the fresh temporary folder, so opening the file
    // fails.
    std::string path = dir.file("missing/x.log");
    LogSettings settings = settingsFor(File, Debug, path.c_str());
    bool result;
    std::string printed;
    {
        // The text is read while the capture is still active, and the capture ends before the
        // checks, so their failure messages go to the real standard output.
        StdoutCapture out(dir.file("stdout"));
        result = EnableLogging(&settings);
        printed = out.text();
    }
    debugging.reset();
    EXPECT_FALSE(result);
    EXPECT_EQ("Error enabling logging for Glimmer library: Couldn't open log file for writing.",
              printed);
    EXPECT_EQ(std::vector<std::wstring>{L"Error enabling logging for Glimmer library."},
              debugger->texts());
    EXPECT_FALSE(LoggingEnabled());
    ASSERT_TRUE(Logger) << "the Log stays, in the state the failed set-up left";
    EXPECT_TRUE(std::dynamic_pointer_cast<FileSink>(Logger->getLogSink()));

    // The host can still switch to an output that works.
    LogSettings unity = settingsFor(UnityConsole);
    // Unlike a working first output, which EnablingTwiceKeepsTheFirstOutput shows is kept, a
    // failed one gives way to the new settings.
    EXPECT_TRUE(EnableLogging(&unity));
    SetLogFunction(&hostFunction);
    EXPECT_TRUE(LoggingEnabled());
}

// A log path that names a FIFO (read or not) or a device is refused like one that cannot
// be opened, without blocking in open() and without writing to it.
TEST_F(LoggingExports, AFifoOrADeviceAtTheLogPathIsRefusedWithoutBlocking) {
    korvel::test::TempDir dir;
    korvel::test::Watchdog watchdog;
    for (const auto& file : korvel::test::nonRegularFiles(dir, "korvel_Log.log")) {
        SCOPED_TRACE(file.what);
        korvel::test::FifoReader reader(file);
        std::optional<korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement> debugging(
            std::in_place, std::make_shared<korvel::os::ScriptedDebugOutput>());
        LogSettings settings = settingsFor(File, Debug, file.path.c_str());
        // Starts as true, so the check for false below can pass only through what EnableLogging
        // returned.
        bool result = true;
        std::string printed;
        {
            // A blocking open() of a FIFO with no reader would hang the test for good; the
            // watchdog bounds each kind of file to 10 seconds.
            korvel::test::WatchdogScope scope(watchdog, file.what, std::chrono::seconds(10));
            StdoutCapture out(dir.file("stdout"));
            result = EnableLogging(&settings);
            ::Log(Error, "nowhere to go");
            printed = out.text();
        }
        EXPECT_FALSE(result);
        EXPECT_EQ("Error enabling logging for Glimmer library: Couldn't open log file for writing.",
                  printed);
        EXPECT_FALSE(LoggingEnabled());
        EXPECT_TRUE(reader.receivedNothing());
        // A failed set-up leaves its Logger behind, so it is dropped here for the next file to
        // start from none.
        DisableLogging();
    }
}

TEST_F(LoggingExports, NullSettingsFailLikeAnyOtherSetUpError) {
    korvel::test::TempDir dir;
    std::optional<korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement> debugging(
        std::in_place, std::make_shared<korvel::os::ScriptedDebugOutput>());
    StdoutCapture out(dir.file("stdout"));
    EXPECT_FALSE(EnableLogging(nullptr));
    // Position 0 means the output begins with this text; the reason that follows it is left open.
    EXPECT_EQ(0u, out.text().find("Error enabling logging for Glimmer library: "));
    debugging.reset();
    EXPECT_FALSE(LoggingEnabled());
}

TEST_F(LoggingExports, FileOutputWithoutANameDiscardsAndCountsAsEnabled) {
    // No name is given, so fileName is null. That is no set-up error, unlike a path that cannot be
    // opened.
    LogSettings settings = settingsFor(File);
    EXPECT_TRUE(EnableLogging(&settings));
    EXPECT_TRUE(LoggingEnabled());
    ::Log(Error, "discarded");
}

TEST_F(LoggingExports, ConsoleOutputPrintsToStandardOutput) {
    korvel::test::TempDir dir;
    StdoutCapture out(dir.file("stdout"));
    LogSettings settings = settingsFor(Console);
    // Without tags neither "korvel Log: " nor "korvel NDI: " may appear in the expected text
    // below.
    settings.showTag = false;
    ASSERT_TRUE(EnableLogging(&settings));
    EXPECT_TRUE(LoggingEnabled());
    ::Log(Error, "shown");
    KORVEL_LOG(Info, "korvel NDI", "sender '%s'", "cam");
    DisableLogging();
    ::Log(Error, "not shown");
    EXPECT_EQ("[ERROR] shown\n[INFO]  sender 'cam'\n", out.text());
}

TEST_F(LoggingExports, LogMapsUnknownLevelsToInfoAndWritesTheTextVerbatim) {
    LogSettings settings = settingsFor(UnityConsole, Info);
    ASSERT_TRUE(EnableLogging(&settings));
    SetLogFunction(&hostFunction);
    // With Info as the threshold, levels 0 and 1 write nothing, while -3, 6 and 7 match no level
    // and come out as Info.
    const std::vector<std::pair<int, int>> mapped = {// host level -> level written, -1 for none
                                                     {7, Info},  {-3, Info}, {1, -1},
                                                     {0, -1},    {2, Info},  {3, Warning},
                                                     {4, Error}, {5, Fatal}, {6, Info}};
    // The text holds conversion specifiers on purpose: used as a printf format it would read
    // arguments that were not passed, and %n would write through one of them. It has to arrive
    // unchanged.
    for (const auto& [level, written] : mapped) {
        hostLines.clear();
        ::Log(level, "%s%n%d");
        if (written < 0) {
            EXPECT_TRUE(hostLines.empty()) << level;
        } else {
            // Has to stop the test when it fails, because the next checks read hostLines[0].
            ASSERT_EQ(1u, hostLines.size()) << level;
            EXPECT_EQ(written, hostLines[0].first) << level;
            EXPECT_EQ(std::string("korvel Log: ") + getLevelPrefix(static_cast<LogLevel>(written)) +
                          "%s%n%d\n",
                      hostLines[0].second);
        }
    }
}

TEST_F(LoggingExports, LogCaptureSeesLinesByLevelAndTag) {
    // The level is Error, yet the Verbose line below is expected: the capture replaces the
    // threshold along with the output.
    LogSettings earlier = settingsFor(File, Error);  // replaced by the capture
    ASSERT_TRUE(EnableLogging(&earlier));
    {
        korvel::test::LogCapture capture;
        EXPECT_TRUE(LoggingEnabled());
        KORVEL_LOG(Verbose, "korvel NDI", "value %d", 1);
        KORVEL_LOG(Error, "korvel NDI", "value %d", 2);
        ::Log(Info, "host text");
        EXPECT_TRUE(capture.contains(Verbose, "korvel NDI: [VERBOSE] value 1"));
        EXPECT_TRUE(capture.contains(Error, "value 2"));
        EXPECT_FALSE(capture.contains(Info, "value 2"));
        EXPECT_TRUE(capture.contains(Info, "korvel Log: [INFO]  host text"));
        // Counts over all levels, so the Verbose "value 1" and the Error "value 2" both match; the
        // host's line does not.
        EXPECT_EQ(2u, capture.count("value "));
        ASSERT_EQ(3u, capture.lines().size());
        EXPECT_EQ("korvel NDI: [ERROR] value 2\n", capture.lines()[1].text);
        capture.clear();
        EXPECT_TRUE(capture.lines().empty());
    }
    // The earlier file output does not come back when the capture ends: no Log is left at all.
    EXPECT_FALSE(LoggingEnabled());
    EXPECT_FALSE(Logger);
}

namespace {

// A process without a console: attaching fails and allocating one succeeds.
class ConsolelessProcess : public korvel::os::Console {
public:
    int allocations = 0;
    int frees = 0;

    // Gives a made-up non-null handle only while an allocated console has not been freed: after
    // one allocation and no free it is 2, after one of each it is null again.
    HANDLE getStdHandle(DWORD) override {
        return allocations > frees ? reinterpret_cast<HANDLE>(intptr_t{2}) : nullptr;
    }
    bool attachConsole(DWORD) override { return false; }
    bool allocConsole() override {
        ++allocations;
        return true;
    }
    bool freeConsole() override {
        ++frees;
        return true;
    }
    // Reports success without touching the real stream, so the capture of standard output stays in
    // place.
    FILE* reopenStream(const char*, const char*, FILE* stream) override { return stream; }
    void closeStream(FILE*) override {}
};

}  // namespace

TEST_F(LoggingExports, AConsoleAllocatedByEnableLoggingIsFreedByDisableLogging) {
    korvel::test::TempDir dir;
    StdoutCapture out(dir.file("stdout"));
    auto process = std::make_shared<ConsolelessProcess>();
    korvel::os::ProcessWide<korvel::os::Console>::Replacement console(process);
    LogSettings settings = settingsFor(Console);
    EXPECT_TRUE(EnableLogging(&settings));
    EXPECT_TRUE(LoggingEnabled());
    EXPECT_EQ(1, process->allocations);
    EXPECT_EQ(0, process->frees);
    // Must happen inside the test body: the replacement console ends with the body, before
    // TearDown, and a later free would not be counted in this object.
    DisableLogging();
    EXPECT_EQ(1, process->frees) << "the last owner of the Log released the console";
}

TEST_F(LoggingExports, ConsoleOutputWithoutStandardOutputNeedsATerminal) {
    korvel::test::TempDir dir;
    auto debugger = std::make_shared<korvel::os::ScriptedDebugOutput>();
    std::optional<korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement> debugging(
        std::in_place, debugger);
    // Opening /dev/tty succeeds only for a process with a controlling terminal, so this tells
    // which outcome to expect on the machine running the test.
    int terminal = ::open("/dev/tty", O_WRONLY);
    bool haveTerminal = terminal >= 0;
    if (haveTerminal) {
        ::close(terminal);
    }
    // Text still in the buffer belongs to the old standard output and has to leave before
    // descriptor 1 is closed.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    ::close(STDOUT_FILENO);
    LogSettings settings = settingsFor(Console);
    // Until descriptor 1 is restored the results are only stored, since a failing check would
    // print to a standard output that is closed or is the terminal.
    bool result = EnableLogging(&settings);
    bool enabled = LoggingEnabled();
    DisableLogging();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    ::close(saved);
    debugging.reset();
    // Allocating a console opens the controlling terminal onto standard output.
    EXPECT_EQ(haveTerminal, result);
    EXPECT_EQ(haveTerminal, enabled);
    // The debugger hears of the failure exactly once, and nothing when the terminal could be
    // opened.
    EXPECT_EQ(haveTerminal ? 0u : 1u, debugger->texts().size());
}

TEST_F(LoggingExports, AFileThatCouldNotOpenIsNotTriedAgainForANewPath) {
    korvel::test::TempDir dir;
    std::optional<korvel::os::ProcessWide<korvel::os::DebugOutput>::Replacement> debugging(
        std::in_place, std::make_shared<korvel::os::ScriptedDebugOutput>());
    std::string bad = dir.file("missing/x.log");
    std::string good = dir.file("good.log");
    LogSettings first = settingsFor(File, Debug, bad.c_str());
    bool firstResult;
    {
        StdoutCapture out(dir.file("stdout"));
        firstResult = EnableLogging(&first);
    }
    debugging.reset();
    EXPECT_FALSE(firstResult);

    // The failed sink does not stand in the way: a second call with another path opens that path,
    // and the line below lands there.
    LogSettings second = settingsFor(File, Debug, good.c_str());
    ASSERT_TRUE(EnableLogging(&second));
    EXPECT_TRUE(LoggingEnabled());
    ::Log(Info, "to the new path");
    DisableLogging();
    EXPECT_EQ("[INFO]  korvel Log: [INFO]  to the new path\n\n", readFile(good));
}

// In a child process whose standard output is closed but which has a terminal (a pseudo
// terminal made its controlling one): the console sink allocates a console, and freeing
// it must not leave descriptor 1 free for the next file the process opens, or every
// printf of the process would go into that file.
TEST_F(LoggingExports, FreeingAnAllocatedConsoleLeavesNoFileOnStandardOutput) {
    korvel::test::TempDir dir;
    const std::string victim = dir.file("opened-after.txt");
    // Otherwise the child would inherit the unflushed text and print it a second time.
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit codes: 0 clean, 2 no terminal, 3 no console, 4 printf reached the file.
        setsid();
        // O_NOCTTY keeps the master side from becoming the controlling terminal of the new
        // session; the other side is to take that role.
        const int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
            _exit(2);
        }
        const int terminal = ::open(ptsname(master), O_RDWR);  // becomes the controlling one
        if (terminal < 0) {
            _exit(2);
        }
        ::close(STDOUT_FILENO);
        LogSettings settings = settingsFor(Console);
        // The child answers through exit codes and _exit, so it neither reports checks itself nor
        // runs the test program's exit handlers.
        if (!EnableLogging(&settings) || !LoggingEnabled()) {
            _exit(3);
        }
        ::Log(Info, "on the console");
        DisableLogging();
        // open() takes the lowest free descriptor. Had freeing the console left 1 free, this file
        // would get it and the printf below would land in the file.
        const int file = ::open(victim.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::printf("printed after the console was freed\n");
        // Pushes the text out while the file is still open; left in the buffer, it would not show
        // up in the file and the child would wrongly report 0.
        std::fflush(stdout);
        ::close(file);
        _exit(readFile(victim).empty() ? 0 : 4);
    }
    int status = 0;
    pid_t done = 0;
    // Polls every 10 ms, at most 1000 times, so a hanging child costs about ten seconds instead of
    // blocking the test run.
    for (int waited = 0; waited < 10000 && done == 0; waited += 10) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0) {
            usleep(10000);
        }
    }
    if (done == 0) {
        kill(child, SIGKILL);
        // Collects the killed child, so that no zombie process stays behind.
        waitpid(child, &status, 0);
        FAIL() << "the child did not end";
    }
    // The exit status has a meaning only if the child ended by itself, so this is settled before
    // the code is compared.
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    EXPECT_EQ(0, WEXITSTATUS(status)) << readFile(victim);
}

namespace {

int reentrantCalls = 0;

// Switches logging off from inside its own call, as a host may on its first line.
void switchingOffHostFunction(int, const char*) {
    // Counted before switching off, so a call that then hangs or comes again is still on record.
    ++reentrantCalls;
    SetLogFunction(nullptr);
    DisableLogging();
}

}  // namespace

// Switching off waits for calls of the old function in progress, but not for the one it
// is made from, which would never end.
TEST_F(LoggingExports, AHostFunctionMaySwitchLoggingOffFromInside) {
    korvel::test::Watchdog watchdog("switching logging off from the host's function",
                                    std::chrono::seconds(20));
    LogSettings settings = settingsFor(UnityConsole);
    ASSERT_TRUE(EnableLogging(&settings));
    SetLogFunction(&switchingOffHostFunction);
    ::Log(Info, "first");
    ::Log(Info, "second");
    // The first line switched logging off from inside its call, so "second" found no function to
    // call.
    EXPECT_EQ(1, reentrantCalls);
    EXPECT_FALSE(LoggingEnabled());
}
