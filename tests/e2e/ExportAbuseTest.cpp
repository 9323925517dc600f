// Both plug-ins loaded with dlopen as the engine loads them, every C export called with
// hostile arguments in each stage of the libraries' life: before NDI is initialised,
// while it is, after ShutdownNDI and after the capture plug-in's Shutdown. Each case
// states the exact results the host gets back; a crash, a hang (the watchdog ends the
// process) or a sanitizer report fails the run as well. No display and no sound server
// exist for this program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture/DisplayOutputsExport.h"
#include "logging/Log.h"
#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRecords.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/NdiExports.h"
#include "tests/support/TempDir.h"

namespace {

using Results = std::vector<int>;
using LogFunction = void (*)(int, const char*);

// ---- Lines the two libraries hand to the host's log function ----

class Lines {
public:
    // The lock lets the libraries log from threads of their own while the test reads. A null text
    // is stored as a visible word, because building a std::string from null is undefined.
    void add(const char* text) {
        std::lock_guard<std::mutex> guard(lock);
        lines.emplace_back(text ? text : "(null)");
    }
    // Looks inside one stored line at a time, so a searched text that spans two log calls is not
    // found.
    bool contains(const std::string& part) {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& line : lines) {
            if (line.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
    // Joins without a separator, since the lines expected in the logging cases already end in a
    // newline.
    std::string dump() {
        std::lock_guard<std::mutex> guard(lock);
        std::string all;
        for (const std::string& line : lines) {
            all += line;
        }
        return all;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock);
        lines.clear();
    }

private:
    std::mutex lock;
    std::vector<std::string> lines;
};

// The host's log function is a plain function pointer with no room for a context, so the
// collectors are globals. Each library has its own, which shows which of the two wrote a line.
Lines ndiLines;
Lines captureLines;

// The level is dropped here because the delivered text already carries it, as in "[WARN]".
void ndiFunction(int, const char* text) {
    ndiLines.add(text);
}
void captureFunction(int, const char* text) {
    captureLines.add(text);
}

// ---- Ends the process when one case does not return in time ----

class Watchdog {
public:
    // The thread starts during construction and reads the other members at once. That works only
    // because `thread` is declared last and is therefore initialised after them.
    explicit Watchdog(std::chrono::seconds limit) : limit(limit), thread([this] { watch(); }) {}
    // The flag is set under the lock so the watcher cannot check it, miss the change and then
    // sleep through the notification. The join keeps the thread from touching members that are
    // being destroyed.
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> guard(lock);
            finished = true;
        }
        changed.notify_all();
        thread.join();
    }
    // Starts a full new limit for the named case and wakes the watcher, which may be sleeping
    // without a deadline or still waiting for an older one.
    void arm(const std::string& what) {
        std::lock_guard<std::mutex> guard(lock);
        current = what;
        deadline = std::chrono::steady_clock::now() + limit;
        armed = true;
        changed.notify_all();
    }
    // Must follow a case that returned in time; otherwise its deadline would run on into the work
    // between two cases.
    void disarm() {
        std::lock_guard<std::mutex> guard(lock);
        armed = false;
        changed.notify_all();
    }

private:
    // Holds the lock except while waiting. With nothing armed it sleeps until notified, and each
    // wake-up, spurious ones included, leads back to the loop head where the flags are read
    // afresh.
    void watch() {
        std::unique_lock<std::mutex> guard(lock);
        while (!finished) {
            if (!armed) {
                changed.wait(guard);
                continue;
            }
            // A timeout alone is not enough: before the lock is regained, the case may have been
            // disarmed or a new one armed. If the old deadline was second 30 and arm() has just
            // moved it to 60, the clock check fails and the loop waits again.
            if (changed.wait_until(guard, deadline) == std::cv_status::timeout && armed &&
                std::chrono::steady_clock::now() >= deadline) {
                std::fprintf(stderr, "HANG: '%s' did not return within %lld s\n", current.c_str(),
                             static_cast<long long>(limit.count()));
                std::fflush(stderr);
                // Leaves without running destructors or exit handlers, which could block on the
                // very call that hangs. Buffered output may be lost that way, hence the flush
                // before it.
                std::_Exit(3);
            }
        }
    }

    // Constant after construction, so it can be read without the lock. The members below it, up to
    // the thread, are guarded by the lock.
    const std::chrono::seconds limit;
    std::mutex lock;
    std::condition_variable changed;
    std::string current;
    std::chrono::steady_clock::time_point deadline;
    bool armed = false;
    bool finished = false;
    // Keep this member last; see the constructor.
    std::thread thread;
};

// ---- The exports, found the way an engine finds them ----

struct LoggingApi {
    // Both libraries export the same five logging names, so one type serves either. The functions
    // are looked up by name alone, which cannot check a signature: these types must be kept equal
    // to the exports by hand.
    bool (*EnableLogging)(const LogSettings*) = nullptr;
    void (*DisableLogging)() = nullptr;
    void (*SetLogFunction)(LogFunction) = nullptr;
    bool (*LoggingEnabled)() = nullptr;
    void (*Log)(int, const char*) = nullptr;
};

using korvel::test::LoadedLibrary;

// Uses one token both as the member and as the exported name, so the two cannot drift apart:
// KORVEL_BIND(library, api, Log) becomes library.bind(api.Log, "Log").
#define KORVEL_BIND(library, api, name) library.bind(api.name, #name)

void bindLogging(const LoadedLibrary& library, LoggingApi& api) {
    KORVEL_BIND(library, api, EnableLogging);
    KORVEL_BIND(library, api, DisableLogging);
    KORVEL_BIND(library, api, SetLogFunction);
    KORVEL_BIND(library, api, LoggingEnabled);
    KORVEL_BIND(library, api, Log);
}

// Inherits the NDI functions so the cases can write n.CreateSender(...), and keeps the logging set
// in a member because the capture plug-in has one of its own.
struct NDIApi : korvel::test::NdiExports {
    LoggingApi logging;

    void bindAll(const LoadedLibrary& library) {
        // The generic lambda is needed because each function pointer has a different type.
        bindEach([&](auto& function, const char* name) { library.bind(function, name); });
        bindLogging(library, logging);
    }
};

struct CaptureApi {
    // Returns a std::string by value across the library boundary, so the test and the plug-in must
    // share one C++ standard library and its string layout. The text variant below passes only a
    // buffer and a length.
    std::string (*GetPluginInfo)() = nullptr;
    int32_t (*GetPluginInfoText)(char*, int32_t, int32_t*) = nullptr;
    int32_t (*Initialize)() = nullptr;
    int32_t (*Shutdown)() = nullptr;
    int32_t (*EnableCapture)(const char*, HMONITOR, int) = nullptr;
    int32_t (*DisableCapture)() = nullptr;
    int32_t (*EnableAudio)(bool) = nullptr;
    int32_t (*EnableAudioForSender)(const NDISenderHandle*, bool) = nullptr;
    int32_t (*SetFps)(int) = nullptr;
    int32_t (*GetDisplayOutputs)(DisplayOutputInfo*, int32_t, int32_t*) = nullptr;
    LoggingApi logging;

    void bindAll(const LoadedLibrary& library) {
        // The parentheses matter: the macro appends ".GetPluginInfo", and without them the dot
        // would bind to `this` before the star does.
        KORVEL_BIND(library, (*this), GetPluginInfo);
        KORVEL_BIND(library, (*this), GetPluginInfoText);
        KORVEL_BIND(library, (*this), Initialize);
        KORVEL_BIND(library, (*this), Shutdown);
        KORVEL_BIND(library, (*this), EnableCapture);
        KORVEL_BIND(library, (*this), DisableCapture);
        KORVEL_BIND(library, (*this), EnableAudio);
        KORVEL_BIND(library, (*this), EnableAudioForSender);
        KORVEL_BIND(library, (*this), SetFps);
        KORVEL_BIND(library, (*this), GetDisplayOutputs);
        bindLogging(library, logging);
    }
};

// ---- The stages ----

enum Stage { Fresh = 0, Initialized = 1, NDIShutDown = 2, CaptureShutDown = 3 };
// Must match the number of stages above: it sizes the result arrays, which are indexed by the
// stage's value.
constexpr int StageCount = 4;

// The names become part of the test names, so they may hold only letters, digits and underscores.
const char* stageName(Stage stage) {
    switch (stage) {
        case Fresh:
            return "BeforeInitializeNDI";
        case Initialized:
            return "AfterInitializeNDI";
        case NDIShutDown:
            return "AfterShutdownNDI";
        case CaptureShutDown:
            return "AfterCaptureShutdown";
    }
    // Reached only for a value outside the enumeration.
    return "?";
}

// The results of one case in each stage, in Stage order.
using PerStage = std::array<Results, StageCount>;

// For cases whose answer does not depend on whether the runtime is up.
PerStage same(const Results& results) {
    return {results, results, results, results};
}

// One call or short sequence of calls, with the results wanted in each stage. The constructor lets
// a table leave out the two log lines.
struct Case {
    Case(std::string name, std::function<Results()> run, PerStage expected,
         std::string ndiLine = "", std::string captureLine = "")
        : name(std::move(name)),
          run(std::move(run)),
          expected(std::move(expected)),
          ndiLine(std::move(ndiLine)),
          captureLine(std::move(captureLine)) {}

    std::string name;
    std::function<Results()> run;
    PerStage expected;
    // A line the NDI or capture plug-in must log during the case (empty: not checked).
    std::string ndiLine;
    std::string captureLine;
};

// Ids at the edges of the range. Zero differs from the others: it is the first id the library
// gives out, so it names nothing only until a sender has been made.
const int32_t NeverExisted[] = {-1, 0, INT32_MAX, INT32_MIN};

// A recognisable non-null address that is only compared and not dereferenced here. Finding it
// still in an output shows that the export did not write there.
void* const Sentinel = reinterpret_cast<void*>(static_cast<uintptr_t>(0x5eed));

// Turns a check into a number so that it can stand beside the status codes in one Results list.
int flag(bool value) {
    return value ? 1 : 0;
}

// The size 77 by 55 is a marker: if a refused call writes into the record, the comparison with an
// earlier copy shows it.
NDIReceiverData record(int32_t id) {
    NDIReceiverData data;
    data.id = id;
    data.width = 77;
    data.height = 55;
    return data;
}

// Compares whole records as bytes, so a field added to NDIReceiverData is covered without a change
// here.
bool sameRecord(const NDIReceiverData& a, const NDIReceiverData& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The first half of a source name: a sender "abuse audio" on host "box" is looked for as "box
// (abuse audio)".
std::string hostName() {
    char name[256] = {};
    // One byte is held back from a zeroed buffer, so the name stays terminated even when it is cut
    // at 255 characters.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

// Runs tables of cases against both libraries in one stage. SetUp loads them, the test body brings
// them into its stage, runTable compares each case with the results for that stage, and TearDown
// shuts down and unloads. The cases share the libraries' state, so their order matters within a
// table and between tables.
class ExportAbuse : public ::testing::TestWithParam<Stage> {
protected:
    void SetUp() override {
        // No display and no sound server: nothing this process could reach, and
        // nothing written outside the test's folder.
        unsetenv("DISPLAY");
        unsetenv("PULSE_SERVER");
        unsetenv("WAYLAND_DISPLAY");
        // Points the usual per-user folders at the temporary one, so configuration or runtime
        // files land there.
        setenv("HOME", dir.path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
        // SDL's dummy driver plays to nowhere, so audio playback can open on a machine without a
        // sound device.
        setenv("SDL_AUDIODRIVER", "dummy", 1);

        capture = LoadedLibrary(KORVEL_CAPTURE_PATH);
        ASSERT_TRUE(capture.isOpen()) << capture.error();
        ndiLibrary = LoadedLibrary(KORVEL_NDI_PATH);
        ASSERT_TRUE(ndiLibrary.isOpen()) << ndiLibrary.error();
        ndi.bindAll(ndiLibrary);
        cap.bindAll(capture);
        ASSERT_FALSE(HasFatalFailure());
        // Comes after the binding because it already calls through the bound pointers.
        enableLogCapture();
    }

    void TearDown() override {
        // The host shuts down before it unloads.
        EXPECT_EQ(0, cap.Shutdown());
        // Both shutdowns must answer 0 in each stage, including Fresh, where neither library was
        // initialised, and the stages in which a shutdown has already happened.
        EXPECT_EQ(0, ndi.ShutdownNDI());
        // Logging ends before the unloading, so neither library goes on holding the test's log
        // function while it is closed.
        ndi.logging.DisableLogging();
        cap.logging.DisableLogging();
        // The capture plug-in works on senders of the NDI plug-in, so it goes first and the
        // library it uses goes last.
        capture.close();
        ndiLibrary.close();
    }

    // Both libraries log everything to the host function, so every message built on
    // the way is formatted too.
    void enableLogCapture() {
        LogSettings settings;
        settings.level = korvel::logging::Verbose;
        settings.output = korvel::logging::UnityConsole;
        ASSERT_TRUE(ndi.logging.EnableLogging(&settings));
        // The function is set after EnableLogging because one set while no logger exists is not
        // kept; the logging cases below check that.
        ndi.logging.SetLogFunction(&ndiFunction);
        ASSERT_TRUE(cap.logging.EnableLogging(&settings));
        cap.logging.SetLogFunction(&captureFunction);
        ASSERT_TRUE(ndi.logging.LoggingEnabled());
        ASSERT_TRUE(cap.logging.LoggingEnabled());
    }

    // Runs once per test, before the tables. A failed ASSERT only leaves this function, so the
    // caller has to check HasFatalFailure() afterwards.
    void enterStage(Stage stage) {
        switch (stage) {
            case Fresh:
                break;
            case Initialized:
                ASSERT_EQ(0, ndi.InitializeNDI());
                ASSERT_EQ(0, cap.Initialize());
                break;
            case NDIShutDown:
                ASSERT_EQ(0, ndi.InitializeNDI());
                ASSERT_EQ(0, cap.Initialize());
                // The capture plug-in still believes itself initialised.
                ASSERT_EQ(0, ndi.ShutdownNDI());
                break;
            case CaptureShutDown:
                // Initialising the capture plug-in alone is enough here: it brings NDI up as well,
                // and its Shutdown takes NDI down again. That is why creating a sender is refused
                // in this stage.
                ASSERT_EQ(0, cap.Initialize());
                ASSERT_EQ(0, cap.Shutdown());
                break;
        }
    }

    // Ids of a receiver and a sender that existed and are gone, the way the stage
    // leaves them: destroyed one by one, or by a shutdown.
    void makeStaleIds(Stage stage) {
        // The source name belongs to no sender, which does not hinder creation: a receiver is made
        // and started without a connection. Starting it means that a later destroy or shutdown has
        // to end a running receiver, not an idle one.
        auto create = [this] {
            NDISenderHandle sender;
            ASSERT_EQ(0, ndi.CreateSender("stale sender", &sender));
            NDISourceInfo source{"nobody (stale)", nullptr};
            NDIReceiverSettings settings;
            NDIReceiverData data;
            ASSERT_EQ(0, ndi.GetOrCreateReceiver(&source, &settings, &data));
            // Only the numbers are kept. They are what a host would still hold after the objects
            // are gone.
            staleSender = sender.id;
            staleReceiver = data.id;
            ASSERT_EQ(0, ndi.StartReceiving(&data));
        };
        switch (stage) {
            case Fresh:
                // Nothing can exist before the runtime is up: creation is refused.
                break;
            case Initialized: {
                create();
                // A handle rebuilt from the bare id is enough to destroy the sender; the original
                // handle went out of scope with the lambda.
                NDISenderHandle sender{staleSender};
                NDIReceiverData data = record(staleReceiver);
                ASSERT_EQ(0, ndi.DestroySender(&sender));
                ASSERT_EQ(0, ndi.DestroyReceiver(&data));
                break;
            }
            case NDIShutDown:
                // NDI is down in this stage, so it is raised for the two objects and shut down
                // again. The ids go stale through the shutdown, and the stage is afterwards what
                // it was before.
                ASSERT_EQ(0, ndi.InitializeNDI());
                create();
                ASSERT_EQ(0, ndi.ShutdownNDI());
                break;
            case CaptureShutDown:
                // The same detour by way of the capture plug-in, whose Shutdown is what makes
                // these ids stale.
                ASSERT_EQ(0, cap.Initialize());
                create();
                ASSERT_EQ(0, cap.Shutdown());
                break;
        }
    }

    // Runs the cases in order and goes on after a mismatch, so one run reports each wrong answer.
    void runTable(const std::vector<Case>& cases) {
        const Stage stage = GetParam();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // Cleared before each case, so an expected log line has to come from the case itself
            // and not from an earlier one.
            ndiLines.clear();
            captureLines.clear();
            watchdog.arm(c.name);
            // Only the calls under test run under the watchdog. If one hangs, the process ends
            // with this case's name in the message.
            const Results results = c.run();
            watchdog.disarm();
            // The stage doubles as the index into the expected results.
            EXPECT_EQ(c.expected[stage], results) << c.name;
            if (!c.ndiLine.empty()) {
                EXPECT_TRUE(ndiLines.contains(c.ndiLine)) << c.ndiLine << "\n" << ndiLines.dump();
            }
            if (!c.captureLine.empty()) {
                EXPECT_TRUE(captureLines.contains(c.captureLine)) << c.captureLine << "\n"
                                                                  << captureLines.dump();
            }
        }
    }

    // Every export that names a receiver or sender by id, with an id that names none.
    std::vector<Case> unknownIdCases(int32_t id, const std::string& what) {
        // Gives names such as "GetReceiver with unknown id -1", so a failure shows both the export
        // and the id.
        const std::string suffix = " with " + what + " id " + std::to_string(id);
        // The cases run after this function has returned. They capture this reference, which stays
        // good because it refers to a fixture member; the id and the callback are captured by
        // value.
        NDIApi& n = ndi;
        TextureUpdateCallback callback = n.GetTextureUpdateCallback();
        std::vector<Case> cases = {
            {"GetReceiver" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 void* receiver = Sentinel;
                 // The elements of a braced list are evaluated from left to right, so the flag is
                 // computed after the call and sees what the call did to the output. Many cases
                 // below rely on this order.
                 return Results{n.GetReceiver(&data, &receiver), flag(receiver == Sentinel)};
             },
             same({1, 1})},
            {"StartReceiving" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 return Results{n.StartReceiving(&data)};
             },
             same({1})},
            {"StopReceiving" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 return Results{n.StopReceiving(&data)};
             },
             same({1})},
            {"DestroyReceiver" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 // A refused destroy must leave the id in the host's record.
                 return Results{n.DestroyReceiver(&data), flag(data.id == id)};
             },
             same({1, 1})},
            {"SetTally" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 return Results{n.SetTally(&data, true, true)};
             },
             same({1})},
            {"SetColorFormat 7" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 // The refusal comes from the id: on a live receiver the same odd format is
                 // accepted with 0, as the live cases show.
                 return Results{n.SetColorFormat(&data, static_cast<NDIColorFormat>(7))};
             },
             same({1})},
            {"SetBandwidth 12345" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 return Results{n.SetBandwidth(&data, static_cast<NDIBandwidth>(12345))};
             },
             same({1})},
            {"ChangeSettings" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 NDIReceiverSettings settings;
                 return Results{n.ChangeSettings(&data, &settings)};
             },
             same({1})},
            {"SetReceiverVolume" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 return Results{n.SetReceiverVolume(&data, 1.0f)};
             },
             same({1})},
            {"ReceiveMetadata" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 // Starts as true so that a refused call which cleared it would be noticed.
                 bool remote = true;
                 return Results{n.ReceiveMetadata(&data, &remote), flag(remote)};
             },
             same({1, 1})},
            {"GetReceiverData" + suffix,
             [&n, id] {
                 NDIReceiverData data = record(id);
                 // The copy still holds the id and the 77 by 55 markers, so the comparison fails
                 // if the refused call filled in any of them.
                 const NDIReceiverData before = data;
                 return Results{n.GetReceiverData(&data), flag(sameRecord(before, data))};
             },
             same({1, 1})},
            {"SetMetadata" + suffix,
             [&n, id] {
                 NDISenderHandle handle{id};
                 return Results{n.SetMetadata(&handle, "<x/>")};
             },
             same({1})},
            {"DestroySender" + suffix,
             [&n, id] {
                 NDISenderHandle handle{id};
                 return Results{n.DestroySender(&handle), flag(handle.id == id)};
             },
             same({1, 1})},
            {"GetSender" + suffix,
             [&n, id] {
                 NDISenderHandle handle{id};
                 void* sender = Sentinel;
                 return Results{n.GetSender(&handle, &sender), flag(sender == Sentinel)};
             },
             same({1, 1})},
            {"EnableSending on and off" + suffix,
             [&n, id] {
                 NDISenderHandle handle{id};
                 return Results{n.EnableSending(&handle, true), n.EnableSending(&handle, false)};
             },
             same({1, 1})},
            {"SendData" + suffix,
             [&n, id] {
                 NDISenderHandle handle{id};
                 return Results{n.SendData(&handle)};
             },
             same({1})},
            {"SendFrame" + suffix,
             [&n, id] {
                 NDISenderHandle handle{id};
                 // A real buffer of 64 bytes for the 4 by 4 frame, so the id is the only thing
                 // wrong with the call.
                 std::vector<uint8_t> pixels(4 * 4 * 4);
                 return Results{n.SendFrame(&handle, pixels.data(), 4, 4, NDIFourCC::BGRA)};
             },
             same({1})},
            {"SyncSender" + suffix,
             [&n, id] {
                 NDISenderHandle handle{id};
                 return Results{n.SyncSender(&handle)};
             },
             same({1})},
            {"texture begin and end events" + suffix,
             [callback, id] {
                 // The texture data stays as the host set it at every event.
                 TextureUpdateParamsV1 v1{};
                 // The texture pointer is preset to the marker. For an id that names no receiver
                 // it has to survive the begin event; on a live receiver the same event replaces
                 // it, with null if no frame is ready.
                 v1.texData = Sentinel;
                 // The record carries the id unsigned, so -1 travels as 4294967295 and has to be
                 // read back as the same id.
                 v1.userData = static_cast<uint32_t>(id);
                 v1.width = 4;
                 v1.height = 4;
                 TextureUpdateParamsV2 v2{};
                 v2.texData = Sentinel;
                 v2.userData = static_cast<uint32_t>(id);
                 v2.width = 4;
                 v2.height = 4;
                 callback(TextureUpdateBeginV1, &v1);
                 // Read before the end event, which gets the same record and could change the
                 // pointer again.
                 const int afterBegin1 = flag(v1.texData == Sentinel);
                 callback(TextureUpdateEndV1, &v1);
                 callback(TextureUpdateBeginV2, &v2);
                 const int afterBegin2 = flag(v2.texData == Sentinel);
                 callback(TextureUpdateEndV2, &v2);
                 return Results{afterBegin1, flag(v1.texData == Sentinel), afterBegin2,
                                flag(v2.texData == Sentinel)};
             },
             same({1, 1, 1, 1})},
        };
        return cases;
    }

    // Null for every pointer argument, one at a time.
    std::vector<Case> nullPointerCases() {
        NDIApi& n = ndi;
        CaptureApi& c = cap;
        TextureUpdateCallback callback = n.GetTextureUpdateCallback();
        // Static because the cases run after this function has returned. Lambdas may also use
        // static objects without capturing them.
        static NDISourceInfo source{"nobody (null)", nullptr};
        static NDIReceiverSettings settings;
        static NDISenderSettings senderSettings;
        static VideoDescription description;
        return {
            {"GetSourceCount null", [&n] { return Results{n.GetSourceCount(nullptr)}; }, same({1})},
            {"GetSourcesStringLengths null outputs",
             [&n] {
                 // The 99 has to survive the calls in which the other output is null: both
                 // pointers must be checked before either is written.
                 int length = 99;
                 return Results{n.GetSourcesStringLengths(nullptr, nullptr, 0),
                                n.GetSourcesStringLengths(&length, nullptr, 0),
                                n.GetSourcesStringLengths(nullptr, &length, 0), length};
             },
             same({1, 1, 1, 99})},
            {"GetSourceAtIndex null buffers",
             [&n] {
                 char buffer[8] = "keep";
                 // The last element checks that the one valid buffer was not touched while its
                 // partner was null.
                 return Results{n.GetSourceAtIndex(nullptr, nullptr, 0),
                                n.GetSourceAtIndex(buffer, nullptr, 0),
                                n.GetSourceAtIndex(nullptr, buffer, 0),
                                flag(std::strcmp(buffer, "keep") == 0)};
             },
             same({1, 1, 1, 1})},
            {"GetOrCreateReceiver null arguments",
             [&n] {
                 NDIReceiverData data = record(-1);
                 const NDIReceiverData before = data;
                 // Each call has exactly one null argument, so a missing check cannot hide behind
                 // another. The record must come out of the refused calls unchanged.
                 return Results{n.GetOrCreateReceiver(nullptr, &settings, &data),
                                n.GetOrCreateReceiver(&source, nullptr, &data),
                                n.GetOrCreateReceiver(&source, &settings, nullptr),
                                flag(sameRecord(before, data))};
             },
             same({1, 1, 1, 1})},
            {"receiver exports with a null record",
             [&n] {
                 void* receiver = Sentinel;
                 bool remote = true;
                 // Eleven calls with a null record, followed by two checks that the outputs passed
                 // beside it were left alone: thirteen results in all.
                 return Results{n.GetReceiver(nullptr, &receiver),
                                n.StartReceiving(nullptr),
                                n.StopReceiving(nullptr),
                                n.DestroyReceiver(nullptr),
                                n.SetTally(nullptr, true, false),
                                n.SetColorFormat(nullptr, NDIColorFormat::Fastest),
                                n.SetBandwidth(nullptr, NDIBandwidth::Lowest),
                                n.ChangeSettings(nullptr, &settings),
                                n.SetReceiverVolume(nullptr, 0.5f),
                                n.ReceiveMetadata(nullptr, &remote),
                                n.GetReceiverData(nullptr),
                                flag(receiver == Sentinel),
                                flag(remote)};
             },
             same({1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
            {"receiver exports with a null output or settings",
             [&n] {
                 NDIReceiverData data = record(0);
                 return Results{n.GetReceiver(&data, nullptr), n.ChangeSettings(&data, nullptr),
                                n.ReceiveMetadata(&data, nullptr)};
             },
             same({1, 1, 1})},
            {"sender creation with null arguments",
             [&n] {
                 // The id -7 is one the library does not give out, so finding it at the end proves
                 // that the refused creations did not fill the handle.
                 NDISenderHandle handle{-7};
                 return Results{
                     n.CreateSender(nullptr, &handle),
                     n.CreateSender("null handle", nullptr),
                     n.CreateSenderWithSettings(nullptr, &senderSettings, &description, &handle),
                     n.CreateSenderWithSettings("n", nullptr, &description, &handle),
                     n.CreateSenderWithSettings("n", &senderSettings, nullptr, &handle),
                     n.CreateSenderWithSettings("n", &senderSettings, &description, nullptr),
                     n.GetOrCreateSender(nullptr, &handle),
                     n.GetOrCreateSender("null handle", nullptr),
                     flag(n.SenderExists(nullptr)),
                     handle.id};
             },
             same({1, 1, 1, 1, 1, 1, 1, 1, 0, -7})},
            {"sender exports with a null handle or argument",
             [&n] {
                 NDISenderHandle handle{0};
                 void* sender = Sentinel;
                 // Sixteen bytes, exactly a 2 by 2 frame of four bytes a pixel, so that only the
                 // null handle is at fault in SendFrame.
                 std::vector<uint8_t> pixels(16);
                 return Results{n.SetMetadata(nullptr, "<x/>"),
                                n.SetMetadata(&handle, nullptr),
                                n.DestroySender(nullptr),
                                n.GetSender(nullptr, &sender),
                                n.GetSender(&handle, nullptr),
                                n.EnableSending(nullptr, true),
                                n.SendData(nullptr),
                                n.SendFrame(nullptr, pixels.data(), 2, 2, NDIFourCC::BGRA),
                                n.SyncSender(nullptr),
                                flag(sender == Sentinel)};
             },
             same({1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
            {"texture events with a null parameter record",
             [callback] {
                 // The host's renderer must survive it; there is nothing to report back.
                 for (int event : {7, 8, 9, 10}) {
                     callback(event, nullptr);
                 }
                 // Returning at all is the result, so the list stays empty and is compared with an
                 // empty one.
                 return Results{};
             },
             same({})},
            {"EnableAudioForSender null handle",
             [&c] { return Results{c.EnableAudioForSender(nullptr, true)}; }, same({1})},
            {"GetDisplayOutputs bad arguments without a display",
             [&c] {
                 // Set back to 42 before each call so that a 0 is the work of that call and not a
                 // leftover. A refused call with a usable count pointer sets it to 0; the expected
                 // list alternates status 1 and count 0 after the first element.
                 int32_t count = 42;
                 DisplayOutputInfo outputs[2];
                 const int32_t nullCount = c.GetDisplayOutputs(nullptr, 0, nullptr);
                 const int32_t nullOutputs = c.GetDisplayOutputs(nullptr, 2, &count);
                 const int32_t afterNull = count;
                 count = 42;
                 const int32_t negative = c.GetDisplayOutputs(outputs, -1, &count);
                 const int32_t afterNegative = count;
                 count = 42;
                 // Valid arguments this time: the call fails only because there is no display to
                 // ask.
                 const int32_t none = c.GetDisplayOutputs(outputs, 2, &count);
                 return Results{nullCount,     nullOutputs, afterNull, negative,
                                afterNegative, none,        count};
             },
             same({1, 1, 0, 1, 0, 1, 0})},
        };
    }

    // The texture callback with events it does not know, and the lifecycle exports
    // that must answer in every stage.
    std::vector<Case> callbackAndLifecycleCases() {
        NDIApi& n = ndi;
        CaptureApi& c = cap;
        return {
            {"unknown texture event numbers leave the record alone",
             [&n] {
                 TextureUpdateCallback callback = n.GetTextureUpdateCallback();
                 // Asking again must give the same function, since a host may fetch the callback
                 // more than once.
                 Results results{flag(callback != nullptr),
                                 flag(callback == n.GetTextureUpdateCallback())};
                 // Eight numbers at the far ends of the range and on both sides of 7 to 10, the
                 // events tried in the null-record case. With the two checks before the loop they
                 // make ten results.
                 for (int event : {INT32_MIN, -1, 0, 1, 6, 11, 12, INT32_MAX}) {
                     TextureUpdateParamsV2 params{};
                     params.texData = Sentinel;
                     params.userData = 0;
                     params.width = 4;
                     params.height = 4;
                     callback(event, &params);
                     results.push_back(flag(params.texData == Sentinel));
                 }
                 return results;
             },
             same({1, 1, 1, 1, 1, 1, 1, 1, 1, 1})},
            {"GetLibraryInfo and GetPluginInfo",
             [&n, &c] {
                 const std::string library = n.GetLibraryInfo();
                 const std::string plugin = c.GetPluginInfo();
                 // rfind with position 0 tests for a prefix. The version text is compiled into the
                 // test, so the test and both libraries have to be built from the same version.
                 return Results{
                     flag(library.rfind("korvel NDI - " KORVEL_VERSION_TEXT " \n", 0) == 0),
                     flag(plugin.rfind("korvel Capture - " KORVEL_VERSION_TEXT " \n", 0) == 0)};
             },
             same({1, 1})},
            {"the information texts into buffers: null, negative, small and exact",
             [&n, &c] {
                 Results results;
                 // Both exports have the same type and the same contract, so one loop adds nine
                 // results for each, eighteen in all.
                 for (auto* copy : {n.GetLibraryInfoText, c.GetPluginInfoText}) {
                     int32_t length = -7;
                     char small[8] = "xxxxxxx";
                     results.push_back(copy(small, 8, nullptr));
                     results.push_back(copy(nullptr, 8, &length));
                     results.push_back(copy(small, -1, &length));
                     // Neither the length nor the buffer may have been written by the three
                     // refused calls before this.
                     results.push_back(flag(length == -7 && small[0] == 'x'));
                     // A null buffer of size 0 is allowed and asks only for the length.
                     results.push_back(copy(nullptr, 0, &length));
                     // One more than the length, for the terminating zero.
                     std::vector<char> exact(static_cast<size_t>(length) + 1, 'x');
                     // Too small a buffer is no error: the text is cut to seven characters and a
                     // terminator, with status 0. The length must still be that of the whole text,
                     // because the next call uses it as its size.
                     results.push_back(copy(small, 8, &length));
                     results.push_back(flag(std::strlen(small) == 7));
                     results.push_back(copy(exact.data(), length + 1, &length));
                     results.push_back(
                         flag(std::strlen(exact.data()) == static_cast<size_t>(length)));
                 }
                 return results;
             },
             same({1, 1, 1, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 1, 0, 1})},
            {"EnableStopwatch", [&n] { return Results{n.EnableStopwatch()}; }, same({0})},
            {"DestroyReceivers with none to destroy, twice",
             [&n] {
                 return Results{n.DestroyReceivers(), n.DestroyReceivers()};
             },
             same({0, 0})},
            {"sender creation before the runtime is up",
             [&n] {
                 // The sender made in the Initialized stage is left alive by this case; the test
                 // body destroys it under the id 0 expected here.
                 NDISenderHandle handle{-7};
                 return Results{n.CreateSender("early", &handle), handle.id};
             },
             // Refused without a runtime; created (id 0 or later) while initialised.
             {Results{1, -7}, Results{0, 0}, Results{1, -7}, Results{1, -7}},
             ""},
        };
    }

    std::vector<Case> discoveryCases() {
        NDIApi& n = ndi;
        // Gives both shut-down stages the results of the Fresh one. In these tables 3 is the
        // answer of the search exports without a runtime, and 1 a refusal of the call itself.
        auto byStage = [](Results fresh, Results initialized) {
            // After either shutdown the library answers as before the first initialise.
            return PerStage{fresh, initialized, fresh, fresh};
        };
        std::vector<Case> cases = {
            {"StartFindingSources negative intervals",
             [&n] {
                 // Without a runtime the answer is 3 and not 1, so the runtime is checked before
                 // the interval.
                 return Results{n.StartFindingSources(-1), n.StartFindingSources(INT32_MIN)};
             },
             byStage({3, 3}, {1, 1})},
            {"StopFindingSources without a start", [&n] { return Results{n.StopFindingSources()}; },
             byStage({3}, {0})},
            {"HaveSourcesChanged", [&n] { return Results{flag(n.HaveSourcesChanged())}; },
             same({0})},
            {"EndQuerySources without a begin", [&n] { return Results{n.EndQuerySources()}; },
             same({1})},
            {"BeginQuerySources twice",
             [&n] {
                 // A query does not nest: while initialised the second begin is refused with 1,
                 // and a single end closes the first, so the second end is refused too.
                 const int first = n.BeginQuerySources();
                 const int second = n.BeginQuerySources();
                 return Results{first, second, n.EndQuerySources(), n.EndQuerySources()};
             },
             byStage({1, 1, 1, 1}, {0, 1, 0, 1})},
            {"GetSourceCount with no sources",
             [&n] {
                 // The count is written as 0, with status 0, even without a runtime. In the
                 // Initialized stage "abuse sender" is still published, but no search has been
                 // started yet, so the list is empty there as well.
                 int count = 99;
                 return Results{n.GetSourceCount(&count), count};
             },
             same({0, 0})},
        };
        // With an empty list even index 0 is out of range, so the five indices get the same
        // answer.
        for (int index : {-1, 0, 1, INT32_MAX, INT32_MIN}) {
            cases.push_back(
                {"source index " + std::to_string(index) + " out of range",
                 [&n, index] {
                     // Two different numbers, so that an exchange of the two outputs would be seen
                     // as well as a write.
                     int nameLength = 99;
                     int urlLength = 98;
                     char name[8] = "keep";
                     char url[8] = "keep";
                     return Results{
                         n.GetSourcesStringLengths(&nameLength, &urlLength, index), nameLength,
                         urlLength, n.GetSourceAtIndex(name, url, index),
                         flag(std::strcmp(name, "keep") == 0 && std::strcmp(url, "keep") == 0)};
                 },
                 same({1, 99, 98, 1, 1})});
        }
        // Zero is a valid interval, unlike a negative one. This case and the ones after it start a
        // search and stop it themselves, so the next one finds no search running.
        cases.push_back({"finding with a zero interval, then stopped",
                         [&n] {
                             return Results{n.StartFindingSources(0), n.StopFindingSources()};
                         },
                         byStage({3, 3}, {0, 0})});
        cases.push_back({"finding with the largest interval, then stopped",
                         [&n] {
                             const int start = n.StartFindingSources(INT32_MAX);
                             // Give the thread time to begin its long wait.
                             std::this_thread::sleep_for(std::chrono::milliseconds(100));
                             // The stop has to interrupt the wait. If it waited for the interval
                             // to pass, the watchdog would end the process after 30 seconds.
                             return Results{start, n.StopFindingSources()};
                         },
                         byStage({3, 3}, {0, 0})});
        cases.push_back({"StopFindingSources inside a query while finding",
                         [&n] {
                             const int start = n.StartFindingSources(10);
                             const int begin = n.BeginQuerySources();
                             // Stopping now would wait for a thread that waits for the list.
                             const int stop = n.StopFindingSources();
                             const int end = n.EndQuerySources();
                             // The stop refused inside the query leaves the search running, so the
                             // second stop, after the query has ended, is the one that succeeds.
                             return Results{start, begin, stop, end, n.StopFindingSources()};
                         },
                         byStage({3, 1, 3, 1, 3}, {0, 0, 1, 0, 0})});
        return cases;
    }

    // Calls of the capture plug-in without a display, a sound server or a sender of its
    // own. Last in each stage: EnableAudio initialises NDI on demand.
    std::vector<Case> captureCases() {
        CaptureApi& c = cap;
        NDIApi& n = ndi;
        // Capture believes itself initialised only where its Initialize ran last.
        auto byCaptureState = [](Results notInitialized, Results initialized) {
            return PerStage{notInitialized, initialized, initialized, notInitialized};
        };
        // SetFps answers 0 even when there is no sender to change, so the log line is the only
        // sign that nothing happened. The rate is logged unsigned: -5 appears as 4294967296 - 5 =
        // 4294967291.
        std::vector<Case> cases = {
            {"DisableCapture before EnableCapture", [&c] { return Results{c.DisableCapture()}; },
             same({0}), "", "Disabling sender"},
            {"SetFps 0 without a sender", [&c] { return Results{c.SetFps(0)}; }, same({0}), "",
             "Failed to set framerate to 0: NDI sender not available"},
            {"SetFps -5 without a sender", [&c] { return Results{c.SetFps(-5)}; }, same({0}), "",
             "Failed to set framerate to 4294967291: NDI sender not available"},
            {"SetFps INT32_MAX without a sender", [&c] { return Results{c.SetFps(INT32_MAX)}; },
             same({0}), "", "NDI sender not available"},
        };
        // The result is the same for each rate, usable or not, because without a display the
        // capture fails regardless.
        for (int fps : {60, 0, -5, INT32_MAX, INT32_MIN}) {
            cases.push_back({"EnableCapture without a display at fps " + std::to_string(fps),
                             [&c, &n, fps] {
                                 const auto start = std::chrono::steady_clock::now();
                                 const int result = c.EnableCapture("abuse capture", nullptr, fps);
                                 const auto took = std::chrono::steady_clock::now() - start;
                                 // The watchdog allows 30 seconds; this holds the failure to 5.
                                 // The last element checks that the failed start left no sender
                                 // behind under its name.
                                 return Results{result, flag(took < std::chrono::seconds(5)),
                                                flag(n.SenderExists("abuse capture"))};
                             },
                             same({1, 1, 0}), "", "Enabling capturing abuse capture ..."});
        }
        // A null name is treated as an empty one, which is why the expected line has two spaces
        // before the dots.
        cases.push_back({"EnableCapture with a null name",
                         [&c] { return Results{c.EnableCapture(nullptr, nullptr, 60)}; }, same({1}),
                         "", "Enabling capturing  ..."});
        cases.push_back({"EnableCapture with a monitor that does not exist",
                         [&c] {
                             // A made-up handle that belongs to no monitor. It is refused with 1
                             // whether or not the plug-in is initialised.
                             return Results{c.EnableCapture(
                                 "abuse capture", reinterpret_cast<HMONITOR>(0xdead), 30)};
                         },
                         byCaptureState({1}, {1}), "", "Enabling capturing abuse capture ..."});
        cases.push_back({"EnableCapture logs the missing device only once initialised",
                         [&c] {
                             // The status is 1 either way, so only the log tells a missing display
                             // from a missing Initialize. The collector is read inside the case
                             // because the expected answer differs by stage.
                             const int result = c.EnableCapture("abuse capture", nullptr, 30);
                             return Results{result,
                                            flag(captureLines.contains(
                                                "Failed to enable capturing: Failed to create "
                                                "D3DDevice for selected display"))};
                         },
                         byCaptureState({1, 0}, {1, 1})});
        // From here on the plug-in is shut down in each stage, so the audio cases after it start
        // alike and need only one set of results. The second Shutdown has nothing left to do and
        // still answers 0.
        cases.push_back({"Shutdown of the capture plug-in twice",
                         [&c] {
                             return Results{c.Shutdown(), c.Shutdown()};
                         },
                         same({0, 0}), "", "korvel Capture shut down"});
        // Even switching audio off is refused when the plug-in has no sender; with one it answers
        // 0, as the takeover case among the live cases shows.
        cases.push_back({"EnableAudio false before EnableCapture",
                         [&c] { return Results{c.EnableAudio(false)}; }, same({1}), "",
                         "Failed to enable audio capture: NDI sender not created"});
        cases.push_back({"EnableAudio true before EnableCapture",
                         [&c] { return Results{c.EnableAudio(true)}; }, same({1}), "",
                         "Failed to enable audio capture: NDI sender not created"});
        // For -1 and INT32_MIN both calls give 1; for 0 and INT32_MAX switching on gives 1 and
        // switching off gives 0.
        for (int32_t id : NeverExisted) {
            cases.push_back({"EnableAudioForSender with id " + std::to_string(id),
                             [&c, id] {
                                 NDISenderHandle handle{id};
                                 return Results{c.EnableAudioForSender(&handle, true),
                                                c.EnableAudioForSender(&handle, false)};
                             },
                             // A negative id is refused before the sender is looked up; an
                             // id naming no sender fails only when audio is to start.
                             same(id < 0 ? Results{1, 1} : Results{1, 0}), "",
                             id < 0 ? "NDI sender not created" : "NDI sender not available"});
        }
        return cases;
    }

    // What a host sender and a connected receiver take from hostile values.
    std::vector<Case> liveCases() {
        NDIApi& n = ndi;
        CaptureApi& c = cap;
        TextureUpdateCallback callback = n.GetTextureUpdateCallback();
        // Returns what the event left in the preset pointer. For a live receiver that is a mapped
        // frame or null.
        auto begin = [callback](int32_t id, uint32_t width, uint32_t height) {
            TextureUpdateParamsV1 params{};
            params.texData = Sentinel;
            params.userData = static_cast<uint32_t>(id);
            params.width = width;
            params.height = height;
            params.bpp = 32;
            callback(TextureUpdateBeginV1, &params);
            return params.texData;
        };
        // Sends a separate record, so the end event can be given a pointer that no begin returned.
        auto end = [callback](int32_t id, void* texData) {
            TextureUpdateParamsV1 params{};
            params.texData = texData;
            params.userData = static_cast<uint32_t>(id);
            callback(TextureUpdateEndV1, &params);
        };
        return {
            {"enumerations out of range on a live receiver",
             [this, &n] {
                 NDIReceiverData data = record(liveReceiver);
                 // Values outside the enumerations are accepted here. The last two calls set known
                 // ones again, because later cases map frames through this same receiver.
                 return Results{n.SetColorFormat(&data, static_cast<NDIColorFormat>(7)),
                                n.SetBandwidth(&data, static_cast<NDIBandwidth>(-10)),
                                n.SetBandwidth(&data, static_cast<NDIBandwidth>(12345)),
                                n.SetColorFormat(&data, NDIColorFormat::BGRX_BGRA),
                                n.SetBandwidth(&data, NDIBandwidth::Highest)};
             },
             same({0, 0, 0, 0, 0})},
            {"a receiver created with enumerations out of range and no source name",
             [&n] {
                 // A source without a name or an address can still have a receiver; it just does
                 // not find a sender.
                 NDISourceInfo nameless{nullptr, nullptr};
                 NDIReceiverSettings settings;
                 settings.colorFormat = static_cast<NDIColorFormat>(7);
                 settings.bandwidth = static_cast<NDIBandwidth>(12345);
                 NDIReceiverData data;
                 const int created = n.GetOrCreateReceiver(&nameless, &settings, &data);
                 const int start = n.StartReceiving(&data);
                 settings.bandwidth = static_cast<NDIBandwidth>(-10);
                 const int changed = n.ChangeSettings(&data, &settings);
                 const int readBack = n.GetReceiverData(&data);
                 // The receiver is removed within the case, so it does not stay behind for the
                 // cases that follow.
                 return Results{created, start, changed, readBack, n.DestroyReceiver(&data)};
             },
             same({0, 0, 0, 0, 0})},
            {"odd volumes",
             [this, &n] {
                 NDIReceiverData data = record(liveReceiver);
                 // The final 0.0 is a valid volume and leaves the live receiver silent for the
                 // rest of the test.
                 return Results{n.SetReceiverVolume(&data, -1.0f),
                                n.SetReceiverVolume(&data, std::nanf("")),
                                n.SetReceiverVolume(&data, 1e30f),
                                n.SetReceiverVolume(&data, std::numeric_limits<float>::infinity()),
                                n.SetReceiverVolume(&data, 0.0f)};
             },
             // Negative, NaN and infinite volumes are refused; a huge one is bounded.
             same({1, 1, 0, 1, 0})},
            {"a receiver with the longest audio timeout is destroyed while playing",
             [&n] {
                 // A source of its own: a receiver of the live source would be that
                 // same receiver, re-created.
                 NDISenderHandle sender;
                 const int published = n.CreateSender("abuse audio", &sender);
                 const std::string name = hostName() + " (abuse audio)";
                 NDISourceInfo source{name.c_str(), nullptr};
                 NDIReceiverSettings settings;
                 // The largest value the field can hold. Destroying the receiver must not wait for
                 // this timeout to run out, or the watchdog ends the process.
                 settings.audioTimeout = UINT32_MAX;
                 settings.bandwidth = NDIBandwidth::AudioOnly;
                 NDIReceiverData data;
                 const int created = n.GetOrCreateReceiver(&source, &settings, &data);
                 const int start = n.StartReceiving(&data);
                 const int volume = n.SetReceiverVolume(&data, 1.0f);
                 // Lets the receiver start up, so that the destroy below meets one at work.
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 return Results{published,
                                created,
                                start,
                                volume,
                                n.DestroyReceiver(&data),
                                n.DestroySender(&sender)};
             },
             same({0, 0, 0, 0, 0, 0})},
            {"SendFrame with null data or a zero size to a connected receiver",
             [this, &n] {
                 // Needs a connected receiver: SendFrame also answers nonzero while nobody is
                 // connected, and then a 1 would not show that the arguments were refused.
                 NDISenderHandle handle{liveSender};
                 std::vector<uint8_t> pixels(64 * 36 * 4);
                 return Results{n.SendFrame(&handle, nullptr, 64, 36, NDIFourCC::BGRA),
                                n.SendFrame(&handle, pixels.data(), 0, 36, NDIFourCC::BGRA),
                                n.SendFrame(&handle, pixels.data(), 64, 0, NDIFourCC::BGRA),
                                n.SendFrame(&handle, pixels.data(), 0, 0, NDIFourCC::BGRA)};
             },
             same({1, 1, 1, 1}), "Invalid data passed (data available:no, width:64, height:36)"},
            {"SendFrame with sizes other than the sender's and an unknown FourCC",
             [this, &n] {
                 NDISenderHandle handle{liveSender};
                 // Each frame stays readable until the next send or the sync.
                 static std::vector<uint8_t> big(128 * 72 * 4, 0x40);
                 static std::vector<uint8_t> small(16 * 9 * 4, 0x41);
                 static std::vector<uint8_t> unknown(64 * 36 * 4, 0x42);
                 // The two odd sizes are accepted although they differ from the sender's, and only
                 // the unknown pixel format is refused. The sync succeeds after a refused frame
                 // too.
                 return Results{
                     n.SendFrame(&handle, big.data(), 128, 72, NDIFourCC::BGRA),
                     n.SendFrame(&handle, small.data(), 16, 9, NDIFourCC::BGRA),
                     n.SendFrame(&handle, unknown.data(), 64, 36, static_cast<NDIFourCC>(0)),
                     n.SyncSender(&handle)};
             },
             same({0, 0, 1, 0}), "Unsupported FourCC [Unknown NDI FourCC] (0x00000000)"},
            {"texture begin without end, end without begin, wrong size",
             [this, &n, begin, end] {
                 NDISenderHandle handle{liveSender};
                 // 1024 bytes, exactly one 32 by 8 frame. Static, so the memory outlives the case
                 // whatever the sender still refers to.
                 static std::vector<uint8_t> pixels(32 * 8 * 4, 0x50);
                 void* first = mapOne(liveSender, liveReceiver, pixels, 32, 8);
                 Results results{flag(first != nullptr)};
                 // A second begin without the end gives the first frame back; no new
                 // frame has come.
                 results.push_back(flag(begin(liveReceiver, 32, 8) == nullptr));
                 // By now the second begin has taken this frame back, so this end and the two
                 // after it match no mapped frame. They have to be ignored.
                 end(liveReceiver, first);
                 end(liveReceiver, Sentinel);
                 end(liveReceiver, nullptr);
                 results.push_back(n.SendFrame(&handle, pixels.data(), 32, 8, NDIFourCC::BGRA));
                 n.SyncSender(&handle);
                 // A frame of 32 by 8 is waiting, but a 1 by 1 texture cannot take it, so nothing
                 // is mapped.
                 results.push_back(flag(begin(liveReceiver, 1, 1) == nullptr));
                 end(liveReceiver, nullptr);
                 NDIReceiverData data = record(liveReceiver);
                 results.push_back(n.GetReceiverData(&data));
                 // The receiver reports the width of the frame that came, 32, and not the 1 the
                 // texture asked for.
                 results.push_back(static_cast<int>(data.width));
                 return results;
             },
             same({1, 1, 0, 1, 0, 32})},
            {"a receiver destroyed between begin and end",
             [this, &n, end] {
                 NDISenderHandle sender;
                 Results results{n.CreateSender("abuse render", &sender)};
                 const std::string name = hostName() + " (abuse render)";
                 NDISourceInfo source{name.c_str(), nullptr};
                 NDIReceiverSettings settings;
                 settings.receiveAudio = false;
                 settings.colorFormat = NDIColorFormat::Fastest;
                 NDIReceiverData data;
                 results.push_back(n.GetOrCreateReceiver(&source, &settings, &data));
                 results.push_back(n.StartReceiving(&data));
                 static std::vector<uint8_t> pixels(32 * 8 * 4, 0x60);
                 void* mapped = mapOne(sender.id, data.id, pixels, 32, 8);
                 results.push_back(flag(mapped != nullptr));
                 // Written by the other thread and read only after the join, so it needs no lock.
                 int destroyed = -1;
                 // Destroys on a second thread so that this one stays free to send the end event.
                 // On a single thread the test would stand still if the call waited for the mapped
                 // frame to be given back.
                 std::thread host([&] { destroyed = n.DestroyReceiver(&data); });
                 // Gives the destroy a head start, so that it is likely to be under way before the
                 // frame is given back.
                 std::this_thread::sleep_for(std::chrono::milliseconds(50));
                 end(data.id, mapped);
                 host.join();
                 results.push_back(destroyed);
                 // The receiver is gone, so its old record must now be refused with 1.
                 results.push_back(n.StartReceiving(&data));
                 results.push_back(n.DestroySender(&sender));
                 return results;
             },
             same({0, 0, 0, 1, 0, 1, 0})},
            {"sending switched on and off twice, sync, and the name taken",
             [this, &n] {
                 // Switching to the state already set is no error. Creating a second sender under
                 // a taken name is refused and leaves the -7 in place, while GetOrCreateSender
                 // hands back the id of the existing one.
                 NDISenderHandle handle{liveSender};
                 NDISenderHandle again{-7};
                 NDISenderHandle existing{-7};
                 return Results{n.EnableSending(&handle, true),
                                n.EnableSending(&handle, true),
                                n.EnableSending(&handle, false),
                                n.EnableSending(&handle, false),
                                n.SyncSender(&handle),
                                n.CreateSender("abuse sender", &again),
                                again.id,
                                n.GetOrCreateSender("abuse sender", &existing),
                                flag(existing.id == liveSender)};
             },
             same({0, 0, 0, 0, 0, 1, -7, 0, 1})},
            {"a sender described with odd values",
             [&n] {
                 NDISenderSettings settings;
                 VideoDescription description;
                 // Nothing in this description could be sent as it stands, yet creation accepts
                 // it. The sender then takes the calls that follow, and only the second destroy is
                 // refused.
                 description.width = 0;
                 description.height = 0;
                 description.fourCC = static_cast<NDIFourCC>(0);
                 description.frameRate = -5.0f;
                 NDISenderHandle handle;
                 const int created =
                     n.CreateSenderWithSettings("odd sender", &settings, &description, &handle);
                 return Results{created,
                                n.EnableSending(&handle, true),
                                n.EnableSending(&handle, false),
                                n.SetMetadata(&handle, ""),
                                n.SetMetadata(&handle, "<unclosed"),
                                n.DestroySender(&handle),
                                n.DestroySender(&handle)};
             },
             same({0, 0, 0, 0, 0, 0, 1})},
            {"senders whose frame rates no int holds",
             [&n] {
                 NDISenderSettings settings;
                 Results results;
                 // Converting such a float straight to an int is undefined in C++, so the library
                 // has to deal with the range first. Each sender is destroyed at once, which frees
                 // the name "rate" for the next round.
                 for (float rate :
                      {1e30f, -1e30f, std::nanf(""), std::numeric_limits<float>::infinity()}) {
                     VideoDescription description;
                     description.frameRate = rate;
                     NDISenderHandle handle;
                     results.push_back(
                         n.CreateSenderWithSettings("rate", &settings, &description, &handle));
                     results.push_back(n.DestroySender(&handle));
                 }
                 return results;
             },
             same({0, 0, 0, 0, 0, 0, 0, 0})},
            {"a host sender taken over by the capture plug-in, then odd frame rates",
             [&n, &c] {
                 NDISenderHandle handle;
                 Results results{n.CreateSender("taken over", &handle)};
                 // No sound server: the audio start fails, but the sender is now the
                 // plug-in's own.
                 results.push_back(c.EnableAudioForSender(&handle, true));
                 results.push_back(c.SetFps(0));
                 results.push_back(c.SetFps(-5));
                 results.push_back(c.SetFps(INT32_MAX));
                 results.push_back(c.SetFps(INT32_MIN));
                 results.push_back(c.SetFps(30));
                 // Answers 0, where a plug-in without a sender answers 1. This shows that the
                 // sender was taken over although the audio did not start.
                 results.push_back(c.EnableAudio(false));
                 results.push_back(c.DisableCapture());
                 // DisableCapture also ended the sender that the host had created, so the name is
                 // gone and the host's handle is stale. The case therefore does not destroy it.
                 results.push_back(flag(n.SenderExists("taken over")));
                 return results;
             },
             same({0, 1, 0, 0, 0, 0, 0, 0, 0, 0}), "", "Changing framerate to 30"},
        };
    }

    // The logging exports of both libraries with values out of range; ends with the
    // log capture enabled again.
    std::vector<Case> loggingCases(LoggingApi& api, LogFunction function, Lines& lines,
                                   const std::string& library) {
        // The cases outlive this call, so they copy these pointers. What they point to, a fixture
        // member and a global, lasts longer.
        LoggingApi* log = &api;
        Lines* seen = &lines;
        // The folder is not created, so opening the file has to fail. Cases copy the string
        // because it is local.
        const std::string missing = dir.file("missing/folder/log.txt");
        // These cases form a sequence on one logger: it starts enabled, is disabled, is set up in
        // several odd ways and ends enabled. Moving one changes the state that the next one
        // expects.
        return {
            {library + ": Log with conversion characters and odd levels",
             [log, seen] {
                 // The text is data and not a format: it has to arrive character for character.
                 // Level 3 is shown as WARN, the out-of-range levels as INFO, and a null text as
                 // an empty line.
                 log->Log(3, "%s%n%x%p%% %d%%s");
                 log->Log(-1, "minus one");
                 log->Log(INT32_MAX, "largest");
                 log->Log(INT32_MIN, "smallest");
                 log->Log(2, nullptr);
                 return Results{
                     flag(seen->contains("korvel Log: [WARN]  %s%n%x%p%% %d%%s\n")),
                     flag(seen->contains("korvel Log: [INFO]  minus one\n")),
                     flag(seen->contains("korvel Log: [INFO]  largest\n")),
                     flag(seen->contains("korvel Log: [INFO]  smallest\n")),
                     flag(seen->contains("korvel Log: [INFO]  \n")),
                 };
             },
             same({1, 1, 1, 1, 1})},
            {library + ": EnableLogging while set up ignores its settings, even null",
             [log] {
                 LogSettings odd;
                 odd.level = static_cast<korvel::logging::LogLevel>(99);
                 odd.output = static_cast<korvel::logging::LogOutput>(7);
                 // While a logger is set up these calls answer true and change nothing, so even
                 // null is accepted. Without one, null gives false, as a later case checks.
                 return Results{flag(log->EnableLogging(nullptr)), flag(log->EnableLogging(&odd)),
                                flag(log->LoggingEnabled())};
             },
             same({1, 1, 1})},
            {library + ": a null log function closes the engine console",
             [log, seen] {
                 // Removing the function leaves the logger with nowhere to write, so
                 // LoggingEnabled turns false and the next line is lost.
                 log->SetLogFunction(nullptr);
                 const int enabled = flag(log->LoggingEnabled());
                 log->Log(5, "dropped");
                 return Results{enabled, flag(seen->contains("dropped"))};
             },
             same({0, 0})},
            {library + ": disabled twice, then a log function and lines without a Log",
             [log, function, seen] {
                 log->DisableLogging();
                 log->DisableLogging();
                 // No logger exists to take the function, so it is not remembered. It has to be
                 // set again after the next EnableLogging.
                 log->SetLogFunction(function);
                 log->Log(5, "nobody");
                 return Results{flag(log->LoggingEnabled()), flag(seen->contains("nobody"))};
             },
             same({0, 0})},
            {library + ": EnableLogging with null settings",
             [log] {
                 return Results{flag(log->EnableLogging(nullptr)), flag(log->LoggingEnabled())};
             },
             same({0, 0})},
            {library + ": output and level out of range",
             [log, seen] {
                 LogSettings odd;
                 odd.level = static_cast<korvel::logging::LogLevel>(99);
                 odd.output = static_cast<korvel::logging::LogOutput>(7);
                 // An unknown output counts as set up but delivers nothing to the host.
                 const int enabled = flag(log->EnableLogging(&odd));
                 log->Log(5, "discarded");
                 const int seenLine = flag(seen->contains("discarded"));
                 // Needed before the next case: EnableLogging would ignore its settings while this
                 // logger is still set up.
                 log->DisableLogging();
                 return Results{enabled, seenLine};
             },
             same({1, 0})},
            {library + ": a level above Fatal writes nothing, a negative one everything",
             [log, function, seen] {
                 LogSettings high;
                 // One above the highest level logged here, 5, so even that line is held back.
                 high.level = static_cast<korvel::logging::LogLevel>(6);
                 high.output = korvel::logging::UnityConsole;
                 const int enabledHigh = flag(log->EnableLogging(&high));
                 log->SetLogFunction(function);
                 log->Log(5, "too low");
                 log->DisableLogging();
                 LogSettings low;
                 // Below the lowest level, 0, so a verbose line passes. The logger was disabled
                 // just before; otherwise this second EnableLogging would be ignored.
                 low.level = static_cast<korvel::logging::LogLevel>(-5);
                 low.output = korvel::logging::UnityConsole;
                 const int enabledLow = flag(log->EnableLogging(&low));
                 log->SetLogFunction(function);
                 log->Log(0, "verbose line");
                 log->DisableLogging();
                 return Results{enabledHigh, flag(seen->contains("too low")), enabledLow,
                                flag(seen->contains("korvel Log: [VERBOSE] verbose line\n"))};
             },
             same({1, 0, 1, 1})},
            {library + ": file output with no name and in a missing folder",
             [log, missing] {
                 LogSettings noName;
                 noName.output = korvel::logging::File;
                 noName.fileName = nullptr;
                 // A file output without a name is set up and drops its lines, while a name that
                 // cannot be opened is refused and leaves logging off.
                 const int discarding = flag(log->EnableLogging(&noName));
                 log->Log(5, "to nowhere");
                 log->DisableLogging();
                 LogSettings unreachable;
                 unreachable.output = korvel::logging::File;
                 unreachable.fileName = missing.c_str();
                 const int refused = flag(log->EnableLogging(&unreachable));
                 const int enabled = flag(log->LoggingEnabled());
                 log->DisableLogging();
                 return Results{discarding, refused, enabled};
             },
             same({1, 0, 0})},
            {library + ": logging to the host again",
             [log, function] {
                 // Restores the state made by enableLogCapture(). The capture cases that run
                 // afterwards look for log lines and would fail without it.
                 LogSettings settings;
                 settings.level = korvel::logging::Verbose;
                 settings.output = korvel::logging::UnityConsole;
                 const int enabled = flag(log->EnableLogging(&settings));
                 log->SetLogFunction(function);
                 return Results{enabled, flag(log->LoggingEnabled())};
             },
             same({1, 1})},
        };
    }

    // Maps a frame of `width` x `height` from `sender` at a begin event: what the receiver still
    // holds is taken out first, then frames are sent until one maps (the first of a new
    // format only announces it). Null when none does.
    void* mapOne(int32_t sender, int32_t receiver, std::vector<uint8_t>& pixels, uint32_t width,
                 uint32_t height) {
        // The caller must keep width * height * 4 bytes in `pixels` and give the returned pointer
        // back with an end event.
        TextureUpdateCallback callback = ndi.GetTextureUpdateCallback();
        auto begin = [&](uint32_t w, uint32_t h) {
            // The texture pointer starts as null here, so a non-null result can only be a frame
            // mapped by this event.
            TextureUpdateParamsV1 params{};
            params.userData = static_cast<uint32_t>(receiver);
            params.width = w;
            params.height = h;
            params.bpp = 32;
            callback(TextureUpdateBeginV1, &params);
            return params.texData;
        };
        // A 1 by 1 texture fits none of the frames sent here, so each of these events takes out
        // what is waiting without mapping it.
        for (int i = 0; i < 40; ++i) {
            begin(1, 1);
        }
        NDISenderHandle handle{sender};
        for (int attempt = 0; attempt < 5; ++attempt) {
            ndi.SendFrame(&handle, pixels.data(), width, height, NDIFourCC::BGRA);
            // After the sync the sender is done with the buffer, so it can be sent again in the
            // next round.
            ndi.SyncSender(&handle);
            if (void* mapped = begin(width, height)) {
                return mapped;
            }
        }
        return nullptr;
    }

    // Publishes a sender and connects a receiver to it; waits until a frame goes out.
    void makeLiveObjects() {
        NDISenderHandle sender;
        ASSERT_EQ(0, ndi.CreateSender("abuse sender", &sender));
        liveSender = sender.id;
        // Kept in a member because the source record only borrows the characters.
        sourceName = hostName() + " (abuse sender)";
        NDISourceInfo source{sourceName.c_str(), nullptr};
        NDIReceiverSettings settings;
        NDIReceiverData data;
        ASSERT_EQ(0, ndi.GetOrCreateReceiver(&source, &settings, &data));
        liveReceiver = data.id;
        ASSERT_EQ(0, ndi.StartReceiving(&data));
        // Static, so the pixels stay readable if the ASSERT below leaves this function while a
        // frame is still on its way.
        static std::vector<uint8_t> pixels(8 * 8 * 4);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Sending answers nonzero until a receiver is connected, so the first 0 marks the
        // connection. It is tried every 5 ms for at most 5 seconds.
        while (ndi.SendFrame(&sender, pixels.data(), 8, 8, NDIFourCC::BGRA) != 0) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "receiver never connected";
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(0, ndi.SyncSender(&sender));
    }

    // Declared first and so destroyed last, after the libraries that may still use the folder.
    korvel::test::TempDir dir;
    Watchdog watchdog{std::chrono::seconds(30)};
    LoadedLibrary capture;
    LoadedLibrary ndiLibrary;
    NDIApi ndi;
    CaptureApi cap;
    // -1 stands for none. In the Fresh stage the two stale ids keep it, because nothing can be
    // created there.
    int32_t staleSender = -1;
    int32_t staleReceiver = -1;
    int32_t liveSender = -1;
    int32_t liveReceiver = -1;
    std::string sourceName;
};

// One test per stage, with the gentler tables first. Cases on unknown ids run before objects are
// made and destroyed, the live cases only where the runtime is up, and the capture cases late
// because they shut the plug-in down.
TEST_P(ExportAbuse, EveryExportAnswersHostileInput) {
    const Stage stage = GetParam();
    enterStage(stage);
    // An ASSERT inside a helper leaves only the helper, so the test has to stop itself here; in a
    // wrong stage the expected results would mean nothing.
    ASSERT_FALSE(HasFatalFailure());

    runTable(nullPointerCases());
    runTable(callbackAndLifecycleCases());
    if (stage == Initialized) {
        // The sender created by the case above is the only one; keep it out of the way.
        NDISenderHandle early{0};
        ASSERT_EQ(0, ndi.DestroySender(&early));
    }
    for (int32_t id : NeverExisted) {
        // In the other stages no sender has been made yet, so 0 is still an unknown id there.
        if (id == 0 && stage == Initialized) {
            continue;  // the early sender had id 0; it is a stale id now, covered below
        }
        runTable(unknownIdCases(id, "unknown"));
    }
    makeStaleIds(stage);
    ASSERT_FALSE(HasFatalFailure());
    // The Fresh stage has no stale ids to try, since nothing could be created.
    if (stage != Fresh) {
        // Receiver and sender ids are each tried on both kinds of export, so a stale id of one
        // kind must not be taken for a live object of the other.
        runTable(unknownIdCases(staleReceiver, "stale receiver"));
        runTable(unknownIdCases(staleSender, "stale sender"));
    }
    if (stage == Initialized) {
        makeLiveObjects();
        ASSERT_FALSE(HasFatalFailure());
        runTable(liveCases());
    }
    runTable(discoveryCases());
    runTable(loggingCases(ndi.logging, &ndiFunction, ndiLines, "korvel_NDI"));
    runTable(loggingCases(cap.logging, &captureFunction, captureLines, "korvel_Capture"));
    runTable(captureCases());
    if (stage == Initialized) {
        // Shutting down inside a query, which the host must not do: the finder lets the
        // list go instead of waiting for its thread forever.
        runTable({{"ShutdownNDI between BeginQuerySources and EndQuerySources",
                   [this] {
                       // The capture cases have just shut the capture plug-in down, and NDI with
                       // it, so the runtime is raised again for this one.
                       ndi.InitializeNDI();
                       const int start = ndi.StartFindingSources(10);
                       const int begin = ndi.BeginQuerySources();
                       const int shutdown = ndi.ShutdownNDI();
                       // The shutdown ends the query as well as the search, so both query calls
                       // after it are refused with 1.
                       return Results{start, begin, shutdown, ndi.EndQuerySources(),
                                      ndi.BeginQuerySources()};
                   },
                   same({0, 0, 0, 1, 1})}});
    }
}

INSTANTIATE_TEST_SUITE_P(Stages, ExportAbuse,
                         ::testing::Values(Fresh, Initialized, NDIShutDown, CaptureShutDown),
                         [](const ::testing::TestParamInfo<Stage>& info) {
                             // Makes readable test names such as
                             // Stages/ExportAbuse.EveryExportAnswersHostileInput/AfterShutdownNDI
                             // in place of a plain index.
                             return std::string(stageName(info.param));
                         });

}  // namespace
