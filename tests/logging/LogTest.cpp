/*
 * Checks how Log builds its lines, filters them by level and manages its sink. Most pattern and
 * filter tests use a Recorder, which puts a RecordingSink behind a Log: formatted calls reach the
 * sink as a pattern with arguments, finished messages as plain text, and the tests read back the
 * stored entries. The setup, close and copy tests use the real file and console sinks and work in
 * temporary folders. Tests that exercise KORVEL_LOG replace the global Logger, so they save the
 * current one first and put it back at the end.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "logging/ConsoleSink.h"
#include "logging/DummyLogSink.h"
#include "logging/FileSink.h"
#include "logging/Log.h"
#include "logging/UnityConsoleSink.h"
#include "tests/logging/StdoutCapture.h"
#include "tests/support/TempDir.h"

using namespace korvel::logging;

namespace {

// Keeps what the Log handed over: the unexpanded pattern, its expansion, and
// which overload was used.
class RecordingSink : public LogSink {
public:
    struct Entry {
        int level;
        std::string pattern;  // as handed to the sink; empty for finished texts
        std::string text;     // the expansion, or the finished text
    };

    // Reporting Console as its output is what lets Recorder's Console setup keep this sink instead
    // of creating another.
    RecordingSink() : LogSink(Console) {}
    void open() override {}
    // Opening and closing have no effect here, so the recorded entries survive whatever the Log
    // does with its sink.
    void close() override {}
    bool isOpen() const override { return true; }
    void log(LogLevel level, const char* format, va_list args) override {
        // The expansion has to happen now: a va_list is valid only during the call and cannot be
        // stored for later.
        entries.push_back({level, format, expand(format, args)});
    }
    void log(LogLevel level, const char* text) override { entries.push_back({level, "", text}); }
    // This overload receives no level, so -1 marks it; it is outside the range 0 to 5 of the real
    // levels.
    void log(const char* text) override { entries.push_back({-1, "", text}); }

    std::vector<Entry> entries;
};

struct Recorder {
    Log log;
    // Shared with the Log and with copies made of it, so tests can read the entries even when a
    // copy did the logging.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();

    explicit Recorder(bool showTag = true, bool showLevel = true, LogLevel level = Debug) {
        log.setLogSink(sink);
        log.setLevel(level);
        // Switches are only taken over by setup; a Console setup keeps this sink.
        LogSettings settings;
        settings.showTag = showTag;
        settings.showLevel = showLevel;
        settings.level = level;
        settings.output = Console;
        // The level was already set above, but a new Log's output is None, and that difference to
        // Console makes setup take the switches over.
        log.setup(settings);
    }
};

}  // namespace

TEST(LogLevelPrefix, EveryLevelHasItsFixedText) {
    // Values outside 0 to 5 give "[?]" without a trailing space, so a message follows it directly.
    const std::vector<std::pair<int, std::string>> cases = {
        {0, "[VERBOSE] "}, {1, "[DEBUG] "}, {2, "[INFO]  "}, {3, "[WARN]  "},
        {4, "[ERROR] "},   {5, "[FATAL] "}, {6, "[?]"},      {-1, "[?]"}};
    for (const auto& [level, prefix] : cases) {
        EXPECT_EQ(prefix, getLevelPrefix(static_cast<LogLevel>(level))) << level;
    }
}

TEST(LogPattern, TagAndLevelSwitchesShapeThePatternTheSinkExpands) {
    struct Case {
        bool showTag;
        bool showLevel;
        std::string pattern;
    };
    const std::vector<Case> cases = {
        {true, true, "korvel NDI: [INFO]  Created NDI sender '%s'\n"},
        {true, false, "korvel NDI: Created NDI sender '%s'\n"},
        {false, true, "[INFO]  Created NDI sender '%s'\n"},
        {false, false, "Created NDI sender '%s'\n"},
    };
    // A fresh Recorder for each case, since the switches are fixed by the setup in its
    // constructor.
    for (const Case& c : cases) {
        Recorder recorder(c.showTag, c.showLevel);
        recorder.log.log(Info, "korvel NDI", "Created NDI sender '%s'", "cam 1");
        ASSERT_EQ(1u, recorder.sink->entries.size());
        const auto& entry = recorder.sink->entries[0];
        EXPECT_EQ(Info, entry.level);
        // The pattern still contains "%s": Log adds the tag, the prefix and the newline around the
        // format and leaves the expansion to the sink.
        EXPECT_EQ(c.pattern, entry.pattern);
        std::string expanded = c.pattern;
        expanded.replace(expanded.find("%s"), 2, "cam 1");
        EXPECT_EQ(expanded, entry.text);
    }
}

TEST(LogPattern, FinishedMessagesAlwaysCarryThePrefixAndNeverATag) {
    // The level switch is off and the tag switch is on, yet neither changes finished messages. The
    // level Verbose lets all six calls through.
    Recorder recorder(true, false, Verbose);
    recorder.log.logVerbose("a");
    recorder.log.logDebug("b");
    recorder.log.logInfo("c");
    recorder.log.logWarning("d");
    // The "%s" must arrive unchanged, because a finished message is not treated as a format.
    recorder.log.logError("e %s");
    recorder.log.logFatal("f");
    // Finished messages add one more space after the prefix, so "[INFO]  " and "c" become "[INFO]
    // c" with three spaces.
    const std::vector<std::string> expected = {"[VERBOSE]  a\n", "[DEBUG]  b\n",    "[INFO]   c\n",
                                               "[WARN]   d\n",   "[ERROR]  e %s\n", "[FATAL]  f\n"};
    ASSERT_EQ(expected.size(), recorder.sink->entries.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // The calls were made in ascending order of level, so the index is also the expected
        // level.
        EXPECT_EQ(static_cast<int>(i), recorder.sink->entries[i].level);
        EXPECT_EQ(expected[i], recorder.sink->entries[i].text);
        EXPECT_EQ("", recorder.sink->entries[i].pattern) << "finished texts are not expanded";
    }
}

TEST(LogFilter, LevelsBelowTheConfiguredOneAreDropped) {
    // With Error (4) as the limit, Fatal (5) and the unknown level 9 pass, while both Warning (3)
    // calls are dropped. That leaves two entries.
    Recorder recorder(true, true, Error);
    recorder.log.log(Fatal, "t", "fatal");
    recorder.log.log(Warning, "t", "warning");
    recorder.log.logWarning("warning");
    recorder.log.log(static_cast<LogLevel>(9), "t", "nine");
    ASSERT_EQ(2u, recorder.sink->entries.size());
    EXPECT_EQ("t: [FATAL] fatal\n", recorder.sink->entries[0].text);
    EXPECT_EQ("t: [?]nine\n", recorder.sink->entries[1].text);

    // 6 lies above Fatal (5), so even fatal messages are below the limit and the count stays at
    // two.
    recorder.log.setLevel(static_cast<LogLevel>(6));
    recorder.log.log(Fatal, "t", "fatal");
    recorder.log.logFatal("fatal");
    EXPECT_EQ(2u, recorder.sink->entries.size()) << "a level above Fatal writes nothing";
}

TEST(LogFilter, FilteredCallsDoNotTouchTheSinkOrTheArguments) {
    Log log;  // no sink at all
    log.setLevel(Verbose);
    // The level would admit these calls, so they reach the point where a sink is needed and must
    // cope with having none.
    log.log(Fatal, "t", "%s", "x");
    log.logFatal("x");
    EXPECT_FALSE(log.isSetup());

    Recorder recorder(true, true, Info);
    int evaluated = 0;
    // Counts its own evaluations, which shows whether the macro tested the level before evaluating
    // its arguments.
    auto argument = [&] {
        ++evaluated;
        return "x";
    };
    std::shared_ptr<Log> saved = std::atomic_load(&Logger);
    // The new Logger is a copy, but it shares the recorder's sink, so what the macro writes can be
    // counted there.
    setLogger(std::make_shared<Log>(recorder.log));
    KORVEL_LOG(Debug, "t", "%s", argument());
    EXPECT_EQ(0, evaluated);
    KORVEL_LOG(Warning, "t", "%s", argument());
    EXPECT_EQ(1, evaluated);
    setLogger(saved);
    EXPECT_EQ(1u, recorder.sink->entries.size());
}

// The call sites filter on a copy of Logger's level; every way of changing Logger or
// its level must reach them at once.
TEST(LogFilter, EveryChangeOfLoggerOrItsLevelReachesTheCallSites) {
    Recorder recorder(true, true, Error);
    std::shared_ptr<Log> saved = std::atomic_load(&Logger);
    // The comma expression sets the flag only if the macro evaluates its arguments, and then
    // yields the 0 for "%d". The result therefore tells whether the call site let the level
    // through.
    auto admitted = [](LogLevel level) {
        bool evaluated = false;
        KORVEL_LOG(level, "t", "%d", (evaluated = true, 0));
        return evaluated;
    };

    setLogger(nullptr);
    EXPECT_FALSE(admitted(Fatal)) << "an empty Logger admits nothing";
    // The copy brings the level Error (4) with it, so Warning (3) is refused and Error is
    // admitted.
    auto log = std::make_shared<Log>(recorder.log);
    setLogger(log);
    EXPECT_FALSE(admitted(Warning));
    EXPECT_TRUE(admitted(Error));

    log->setLevel(Verbose);
    EXPECT_TRUE(admitted(Verbose)) << "setLevel on the current Logger";
    LogSettings settings;
    settings.level = Warning;
    settings.output = Console;
    log->setup(settings);
    EXPECT_FALSE(admitted(Info)) << "setup with another level";
    EXPECT_TRUE(admitted(Warning));
    *log = Log();
    // A new Log starts at Debug, so Debug passes and Verbose, one lower, does not.
    EXPECT_FALSE(admitted(Verbose)) << "assignment takes the other Log's level";
    EXPECT_TRUE(admitted(Debug));

    Log other;
    other.setLevel(Verbose);
    EXPECT_FALSE(admitted(Verbose)) << "a Log that is not Logger changes nothing";
    // The checks above are EXPECTs, so a failed one still reaches this line and the next test
    // finds the original Logger.
    setLogger(saved);
}

TEST(LogSetup, SameLevelAndOutputWithAnOpenSinkTakesNothingOver) {
    korvel::test::TempDir dir;
    std::string first = dir.file("first.log");
    std::string second = dir.file("second.log");
    Log log;
    LogSettings settings;
    settings.output = File;
    settings.fileName = first.c_str();
    ASSERT_TRUE(log.setup(settings));
    auto sink = log.getLogSink();

    // Level and output equal the current ones and the sink is open, so setup returns true without
    // looking at the rest. The new switches and file name are ignored, and second.log is not
    // created.
    LogSettings changed = settings;
    changed.showTag = false;
    changed.showLevel = false;
    changed.fileName = second.c_str();
    EXPECT_TRUE(log.setup(changed));
    EXPECT_EQ(sink, log.getLogSink());
    log.log(Info, "tag", "line");
    // Closing before reading makes sure the line has left the stream's buffer.
    log.close();
#ifdef _WIN32
    // The log file has the platform's line ends.
    EXPECT_EQ("[INFO]  tag: [INFO]  line\r\n\r\n", readFile(first));
#else
    // The file sink adds its own prefix and newline to what Log hands over: "tag: [INFO]  line"
    // and its newline become "[INFO]  tag: [INFO]  line" with two newlines.
    EXPECT_EQ("[INFO]  tag: [INFO]  line\n\n", readFile(first));
#endif
    EXPECT_FALSE(std::ifstream(second).good());
}

TEST(LogSetup, OutputsChooseTheirSinks) {
    korvel::test::TempDir dir;
    std::string file = dir.file("x.log");
    struct Case {
        LogOutput output;
        const char* fileName;
        LogOutput sinkOutput;
        bool setUp;
    };
    // The sink's output can differ from the one requested: File without a name and the unknown
    // value 7 both get a sink that reports None, yet count as set up.
    const std::vector<Case> cases = {
        {None, nullptr, None, false},
        {File, nullptr, None, true},  // a discarding sink
        {File, file.c_str(), File, true},
        {Console, nullptr, Console, true},
        {UnityConsole, nullptr, UnityConsole, false},  // closed until the host's function is set
        {static_cast<LogOutput>(7), nullptr, None, true},
    };
    for (const Case& c : cases) {
        // Destroyed at the end of each pass, so standard output is captured separately for each
        // case.
        StdoutCapture quiet(dir.file("stdout"));
        Log log;
        LogSettings settings;
        settings.output = c.output;
        settings.fileName = c.fileName;
        EXPECT_TRUE(log.setup(settings));
        ASSERT_TRUE(log.getLogSink()) << c.output;
        EXPECT_EQ(c.sinkOutput, log.getLogSink()->getOutput()) << c.output;
        EXPECT_EQ(c.setUp, log.isSetup()) << c.output;
        // The Log remembers the requested output, even where the sink reports another.
        EXPECT_EQ(c.output, log.getOutput());
        if (c.output == File && !c.fileName) {
            EXPECT_TRUE(std::dynamic_pointer_cast<DummyLogSink>(log.getLogSink()));
        }
    }
}

TEST(LogSetup, AKeptSinkOfTheSameOutputIsReopenedAndAnotherOutputReplacesIt) {
    Log log;
    LogSettings settings;
    settings.output = UnityConsole;
    ASSERT_TRUE(log.setup(settings));
    // Holding a reference keeps the first sink alive, so the later pointer comparison cannot be
    // fooled by a new object at the same address.
    auto unity = log.getLogSink();
    // The changed level is needed to show that setup takes the settings over while the sink stays
    // the same.
    settings.level = Info;
    ASSERT_TRUE(log.setup(settings));
    EXPECT_EQ(unity, log.getLogSink()) << "same output keeps the sink";
    EXPECT_EQ(Info, log.getLevel());

    settings.output = None;
    ASSERT_TRUE(log.setup(settings));
    EXPECT_NE(unity, log.getLogSink());
    EXPECT_EQ(nullptr, std::static_pointer_cast<UnityConsoleSink>(unity)->getLogFunction());
}

TEST(LogSetup, ASinkThatCannotOpenThrowsAndTheOldSettingsStay) {
    korvel::test::TempDir dir;
    // The folder "missing" is not created, so the file cannot be opened for writing.
    std::string missing = dir.file("missing/x.log");
    Log log;
    log.setLevel(Warning);
    LogSettings settings;
    settings.output = File;
    settings.level = Verbose;
    settings.fileName = missing.c_str();
    try {
        log.setup(settings);
        FAIL() << "setup did not throw";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ("Couldn't open log file for writing.", error.what());
    }
    // The sink is replaced before it is opened, whereas the settings are taken over only after
    // success. After the exception the new FileSink is therefore in place, while level and output
    // keep their old values.
    auto sink = std::dynamic_pointer_cast<FileSink>(log.getLogSink());
    ASSERT_TRUE(sink) << "the new sink stays, unopened";
    EXPECT_FALSE(sink->isOpen());
    EXPECT_EQ(missing, sink->getLogFileName());
    EXPECT_EQ(None, log.getOutput());
    EXPECT_EQ(Warning, log.getLevel());
    EXPECT_FALSE(log.isSetup());
}

TEST(LogClose, KeepsOnlyAConsoleSinkWhichALaterConsoleSetupReuses) {
    korvel::test::TempDir dir;
    StdoutCapture out(dir.file("stdout"));
    Log log;
    LogSettings settings;
    settings.output = Console;
    ASSERT_TRUE(log.setup(settings));
    auto console = log.getLogSink();
    log.close();
    // Closing resets the output to None but keeps the console sink, so the next setup sees a
    // changed output and takes the same sink into use again.
    EXPECT_EQ(None, log.getOutput());
    EXPECT_EQ(console, log.getLogSink());
    EXPECT_FALSE(log.isSetup());
    ASSERT_TRUE(log.setup(settings));
    EXPECT_EQ(console, log.getLogSink());
    EXPECT_TRUE(log.isSetup());

    std::string file = dir.file("x.log");
    settings.output = File;
    settings.fileName = file.c_str();
    Log fileLog;
    ASSERT_TRUE(fileLog.setup(settings));
    // The extra reference keeps the sink object alive after the Log lets go of it, so its closed
    // state can still be checked.
    auto fileSink = fileLog.getLogSink();
    fileLog.close();
    EXPECT_FALSE(fileLog.getLogSink());
    EXPECT_FALSE(fileSink->isOpen());
}

TEST(LogSettersAndCopies, ChangeOnlyTheSettingsAndShareTheSink) {
    korvel::test::TempDir dir;
    StdoutCapture out(dir.file("stdout"));
    Log log;
    LogSettings settings;
    settings.output = Console;
    ASSERT_TRUE(log.setup(settings));
    auto console = log.getLogSink();
    // setOutput changes the stored setting only. The console sink stays in place, so the next line
    // still goes to it although the output says File.
    log.setOutput(File);
    EXPECT_EQ(console, log.getLogSink());
    EXPECT_TRUE(log.isSetup());
    log.log(Info, "t", "still on the console");
    // With the output None the Log counts as not set up, even though its sink is unchanged.
    log.setOutput(None);
    EXPECT_FALSE(log.isSetup());
#if !defined(_WIN32)
    // (On Windows the console sink writes to the system's console, not to standard output.)
    EXPECT_EQ("t: [INFO]  still on the console\n", out.text());
#endif

    log.setOutput(Console);
    log.setLevel(Error);
    // Copying and assigning take over level and output, and both results point at the same sink
    // object, not at a sink of their own.
    Log copy(log);
    EXPECT_EQ(console, copy.getLogSink());
    EXPECT_EQ(Error, copy.getLevel());
    EXPECT_EQ(Console, copy.getOutput());
    Log assigned;
    assigned = log;
    EXPECT_EQ(console, assigned.getLogSink());
    EXPECT_EQ(Error, assigned.getLevel());

    auto other = std::make_shared<DummyLogSink>();
    log.setLogSink(other);
    EXPECT_EQ(other, log.getLogSink());
    EXPECT_EQ(Console, log.getOutput()) << "replacing the sink leaves the settings";
}

TEST(LogLifetime, DestroyingALogClosesItsSink) {
    korvel::test::TempDir dir;
    std::string file = dir.file("x.log");
    std::shared_ptr<LogSink> sink;
    {
        Log log;
        LogSettings settings;
        settings.output = File;
        settings.fileName = file.c_str();
        ASSERT_TRUE(log.setup(settings));
        // Because this reference outlives the block, the sink itself is not destroyed there.
        // Finding it closed afterwards shows that the destructor of Log closed it.
        sink = log.getLogSink();
        ASSERT_TRUE(sink->isOpen());
    }
    EXPECT_FALSE(sink->isOpen());
}
