// Where korvel_NDI finds its NDI runtime, and what it does with each place it tries. The
// vendor's runtime is never installed here: the bundled runtime stands in under the vendor's
// file names, through symbolic links, so the linked test controls see the instance the
// plug-in binds. Each test runs in its own process, so each binds afresh.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ndi/api/DiscoveryExports.h"
#include "ndi/api/LifecycleExports.h"
#include "ndi/api/ReceiverExports.h"
#include "ndi/api/SenderExports.h"
#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRuntime.h"
#include "ndi/core/NDIRuntimeLoader.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/os/MessageDialog.h"
#include "platform/os/scripted/ScriptedMessageDialog.h"
#include "tests/support/ChildRun.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

namespace rt = ndi_runtime_test;
using korvel::logging::Debug;
using korvel::logging::Fatal;
using korvel::logging::Info;
using korvel::logging::Warning;

namespace {

// The build passes in three runtime files: the full bundled one, one that lacks functions the
// loader requires and must be passed over, and one that lacks only NDIlib_recv_capture_v3 and is
// still bound.
const std::string Bundled = KORVEL_BUNDLED_NDI_RUNTIME_PATH;
const std::string Partial = KORVEL_PARTIAL_NDI_RUNTIME_PATH;
const std::string WithoutCaptureV3 = KORVEL_NDI_RUNTIME_WITHOUT_CAPTURE_V3_PATH;

// Run as `program --print-bound-runtime`, the test program binds a runtime as korvel_NDI
// does and prints the path it bound: how a child with an environment of its own from the
// start reports.
constexpr const char* PrintBoundRuntime = "--print-bound-runtime";

// Each test starts with no place configured, then builds its own by putting links or files in
// temporary folders and pointing environment variables at them. Tests that need the whole plug-in
// go through InitializeNDI; those that try several settings in one process call
// NDIRuntimeLoader::load directly, since it searches afresh on each call.
class NDIRuntimeLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        rt::reset();
        // A value inherited from the developer's shell would put a real place ahead of the one a
        // test sets up. This changes only what the loader reads from the environment; the system's
        // own loader took its copy of LD_LIBRARY_PATH when the process started.
        for (const char* name : {"KORVEL_NDI_RUNTIME", "NDI_RUNTIME_DIR_V6", "NDI_RUNTIME_DIR_V5",
                                 "LD_LIBRARY_PATH"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        // Shut down before the controls are reset, so that the shutdown's calls into the runtime
        // cannot leave counts behind after the reset.
        ShutdownNDI();
        rt::reset();
    }

    // `link` in a folder of its own, pointing at `target`; the folder.
    std::string place(const std::string& folder, const std::string& link,
                      const std::string& target) {
        const std::string path = temp.file(folder);
        std::filesystem::create_directories(path);
        // create_symlink throws if the link exists, so a test that calls this more than once gives
        // a new folder name each time. A second link in the same folder is made by the test
        // itself.
        std::filesystem::create_symlink(target, path + "/" + link);
        return path;
    }

    // The first `bytes` of the bundled runtime as `name` in a folder of its own; the folder.
    std::string cutShort(const std::string& folder, const std::string& name, size_t bytes) {
        const std::string path = temp.file(folder);
        std::filesystem::create_directories(path);
        std::vector<uint8_t> whole = korvel::test::readBytes(Bundled);
        // Clamped to the real size, so a large `bytes` gives a full copy instead of padding the
        // file with zeros; 0 gives an empty file.
        whole.resize(std::min(bytes, whole.size()));
        // The stream is a temporary that closes at the end of this statement, so all the bytes are
        // in the file before the folder is handed to the loader.
        std::ofstream(path + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()),
                   static_cast<std::streamsize>(whole.size()));
        return path;
    }

    static bool endsWith(const std::string& text, const std::string& tail) {
        // The size is compared first because the subtraction is unsigned and would wrap for a text
        // shorter than the tail.
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    }

    // The one warning that names `file`, or "".
    static std::string warningAbout(const korvel::test::LogCapture& capture,
                                    const std::string& file) {
        // The match is on a substring, so a folder may be given instead of a file: a warning about
        // any file in it then counts, and a second one fails the test.
        std::string found;
        for (const auto& line : capture.lines()) {
            if (line.level == Warning && line.text.find(file) != std::string::npos) {
                EXPECT_TRUE(found.empty()) << "named twice: " << found << "\n" << line.text;
                found = line.text;
            }
        }
        return found;
    }

    // The bundled runtime is the last place, and its path is given whether or not the file exists;
    // callers check that themselves.
    static std::string bundledBesideProgram() { return NDIRuntimeLoader::places().back().path; }

    korvel::test::TempDir temp;
};

// The name and URL of the first source whose name ends with "(name)", through the discovery
// exports; empty when none comes within 10 s.
std::pair<std::string, std::string> findSource(const std::string& name) {
    // NDI source names have the form "MACHINE (name)", and the machine part differs from host to
    // host, so only the end is compared: "without v3" is looked up as "(without v3)".
    const std::string suffix = "(" + name + ")";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        // A query that began must be ended on both ways out: before the early return when the
        // source is found, and after the loop when it is not. `found` and `url` are local copies,
        // so they can still be read once the query has ended.
        if (BeginQuerySources() == 0) {
            int count = 0;
            GetSourceCount(&count);
            for (int index = 0; index < count; ++index) {
                char found[256] = {};
                char url[256] = {};
                int nameLength = 0;
                int urlLength = 0;
                // The order of these conditions matters: the reported lengths are checked against
                // the buffers before anything is copied into them, and the copied name is known to
                // be at least as long as the suffix before the unsigned subtraction.
                if (GetSourcesStringLengths(&nameLength, &urlLength, index) == 0 &&
                    nameLength <= 256 && urlLength <= 256 &&
                    GetSourceAtIndex(found, url, index) == 0 &&
                    std::string(found).size() >= suffix.size() &&
                    std::string(found).compare(std::strlen(found) - suffix.size(), suffix.size(),
                                               suffix) == 0) {
                    EndQuerySources();
                    return {found, url};
                }
            }
            EndQuerySources();
        }
        // Reached both when the query could not begin and when the source was not in the list yet,
        // so neither case spins.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

}  // namespace

TEST_F(NDIRuntimeLoaderTest, PlacesComeInTheirOrderAsFullPathsAndUnsetOnesAreEmpty) {
    std::vector<NDIRuntimeLoader::Place> places = NDIRuntimeLoader::places();
    // Three environment variables, two system searches and the bundled runtime. An unset variable
    // keeps its entry with an empty path, so the indexes below hold for any environment.
    ASSERT_EQ(places.size(), 6u);
    // Only the variables are checked here: what the system searches find at this point depends on
    // the machine.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(places[i].path.empty()) << places[i].what;
        EXPECT_TRUE(places[i].refusal.empty()) << places[i].what;
    }

    // The system's search reads LD_LIBRARY_PATH's full folders, and names what it finds by
    // its full path.
    const std::string search = place("search", "libndi.so.6", Bundled);
    // The relative entry comes first, so the search has to step over it and go on to the full
    // folder after it.
    setenv("LD_LIBRARY_PATH", ("relative:" + search).c_str(), 1);
    // This variable names a file and is used as it stands, while the two folder variables get the
    // library's file name appended. None of the /opt paths is created by the test: places() lists
    // where to look, not what is there.
    setenv("KORVEL_NDI_RUNTIME", "/opt/a/runtime.so", 1);
    setenv("NDI_RUNTIME_DIR_V6", "/opt/v6", 1);
    setenv("NDI_RUNTIME_DIR_V5", "/opt/v5", 1);
    places = NDIRuntimeLoader::places();
    // A null path stands for the one known only at run time, in the temporary search folder. The
    // empty string is a real expectation: that folder holds a libndi.so.6 but no libndi.so.5.
    const char* const expected[][2] = {
        {"KORVEL_NDI_RUNTIME", "/opt/a/runtime.so"},
        {"NDI_RUNTIME_DIR_V6", "/opt/v6/libndi.so.6"},
        {"NDI_RUNTIME_DIR_V5", "/opt/v5/libndi.so.5"},
        {"system library search for libndi.so.6", nullptr},
        {"system library search for libndi.so.5", ""},
    };
    ASSERT_EQ(places.size(), 6u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(places[i].what, expected[i][0]);
        EXPECT_EQ(places[i].path,
                  expected[i][1] != nullptr ? expected[i][1] : search + "/libndi.so.6");
    }
    // Beside this program, which holds the plug-in's code here; never the working folder.
    const std::string self = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    EXPECT_EQ(places[5].what, "bundled, beside korvel_NDI");
    EXPECT_EQ(places[5].path, self + "/libkorvel_ndi_runtime.so");
}

TEST_F(NDIRuntimeLoaderTest, TheBundledRuntimeUnderTheVendorsNameIsFoundInTheV6Folder) {
    const std::string v6 = place("v6", "libndi.so.6", Bundled);
    setenv("NDI_RUNTIME_DIR_V6", v6.c_str(), 1);
    korvel::test::LogCapture capture;

    ASSERT_EQ(InitializeNDI(), 0);
    // The path reported is the link the loader was led to, not the bundled file behind it.
    EXPECT_EQ(NDIRuntime::path(), v6 + "/libndi.so.6");
    EXPECT_TRUE(
        capture.contains(Debug, "Looking for the NDI runtime (KORVEL_NDI_RUNTIME): not set"));
    EXPECT_TRUE(capture.contains(
        Debug, "Looking for the NDI runtime (NDI_RUNTIME_DIR_V6): " + v6 + "/libndi.so.6 bound"));
    // Told apart by its version text, whatever its file is called.
    EXPECT_TRUE(capture.contains(
        Info, "Using the bundled NDI runtime " + v6 +
                  "/libndi.so.6 (korvel in-process NDI runtime " KORVEL_VERSION_TEXT "), "
                  "capturing video and metadata with NDIlib_recv_capture_v3: it reaches only NDI "
                  "sources and receivers of this process; to reach the network, copy the NDI "
                  "SDK's libndi.so.6 to /usr/local/lib"));
    EXPECT_TRUE(endsWith(GetLibraryInfo(),
                         "Using NDI version:\nkorvel in-process NDI runtime " KORVEL_VERSION_TEXT));
    // The very instance the test controls see.
    EXPECT_EQ(rt::libraryState().references, 1);
    // These counts belong to the runtime linked into the test program. They move only because the
    // link led to that same library; a separate copy would leave them at zero.
    EXPECT_EQ(rt::libraryState().initializeCalls, 1);
}

TEST_F(NDIRuntimeLoaderTest, ALibraryLackingFunctionsIsPassedOverSayingWhatItIsAndWhatToDo) {
    // The same file reached by both variables is tried, and reported, once.
    const std::string v6 = place("v6", "libndi.so.6", Partial);
    // The two links have different paths but one target, so the loader can notice the repeat only
    // by the file behind them, not by comparing path texts.
    std::filesystem::create_symlink(Partial, v6 + "/libndi.so.5");
    const std::string elsewhere = place("elsewhere", "libndi.so.5", Bundled);
    setenv("NDI_RUNTIME_DIR_V6", v6.c_str(), 1);
    setenv("NDI_RUNTIME_DIR_V5", v6.c_str(), 1);
    // The usable runtime is reachable only through the search for libndi.so.5, the fifth place, so
    // the loader must get past both variables and the libndi.so.6 search to bind it.
    setenv("LD_LIBRARY_PATH", elsewhere.c_str(), 1);
    korvel::test::LogCapture capture;

    ASSERT_EQ(InitializeNDI(), 0);
    EXPECT_EQ(NDIRuntime::path(), elsewhere + "/libndi.so.5");
    // The folder is given, not the file, so a warning about the libndi.so.5 link would also match
    // and be flagged as a second one.
    const std::string rejection = warningAbout(capture, v6);
    ASSERT_FALSE(rejection.empty());
    // The list of missing functions is checked at its beginning here and at its end below, so
    // functions can be added in the middle without touching this test.
    EXPECT_NE(rejection.find("(NDI_RUNTIME_DIR_V6): " + v6 +
                             "/libndi.so.6 (partial runtime) lacks NDIlib_is_supported_CPU, "
                             "NDIlib_find_create_v2, "),
              std::string::npos)
        << rejection;
    EXPECT_NE(rejection.find(", NDIlib_util_audio_to_interleaved_16s_v2, which korvel_NDI calls; "
                             "not used: put the current NDI SDK's libndi.so.6 (version 6) in its "
                             "place"),
              std::string::npos)
        << rejection;
    // The comma is part of the match: it ends an entry in the list, so a longer missing name that
    // merely starts the same way is not mistaken for one of these.
    for (const char* present : {"NDIlib_initialize,", "NDIlib_destroy,", "NDIlib_version,"}) {
        EXPECT_EQ(rejection.find(present), std::string::npos) << present;
    }
    // The repeat is noted at Debug level only, under its own variable and path, so the log still
    // accounts for every place without warning twice.
    EXPECT_TRUE(
        capture.contains(Debug, "(NDI_RUNTIME_DIR_V5): " + v6 + "/libndi.so.5 was tried already"));
    // The line that says what is used names what was passed over, and gives no advice to
    // set up what is set up already.
    EXPECT_TRUE(capture.contains(Info, "(korvel in-process NDI runtime " KORVEL_VERSION_TEXT
                                       "), capturing video "
                                       "and metadata with NDIlib_recv_capture_v3: it reaches "
                                       "only NDI sources and receivers of this process; the NDI "
                                       "runtime " +
                                           v6 +
                                           "/libndi.so.6 (partial runtime) was passed over: "
                                           "it lacks NDIlib_is_supported_CPU, "));
    EXPECT_FALSE(capture.contains(Info, "set NDI_RUNTIME_DIR_V6"));
    // The rejected library left no use open behind it: only the runtime bound in the end is
    // counted.
    EXPECT_EQ(rt::libraryState().references, 1);
}

TEST_F(NDIRuntimeLoaderTest, WithOnlyAnUnusableRuntimeTheFatalLineSaysWhatWasFound) {
    // A precondition, not a result: with a bundled runtime beside the program the loader would
    // bind it, and the failure tested here could not occur.
    ASSERT_FALSE(std::filesystem::exists(bundledBesideProgram()));
    const std::string v6 = place("v6", "libndi.so.6", Partial);
    setenv("NDI_RUNTIME_DIR_V6", v6.c_str(), 1);
    auto dialog = std::make_shared<korvel::os::ScriptedMessageDialog>();
    // While this object lives, the process's message dialog is the scripted one, which records
    // boxes instead of showing them. It has to be in place before InitializeNDI and stay until the
    // boxes have been read.
    korvel::os::ProcessWide<korvel::os::MessageDialog>::Replacement boxesShown(dialog);
    korvel::test::LogCapture capture;

    EXPECT_EQ(InitializeNDI(), 1);
    EXPECT_TRUE(capture.contains(Fatal, "Cannot run NDI: No usable NDI runtime: the NDI runtime " +
                                            v6 +
                                            "/libndi.so.6 (partial runtime) was passed over: it "
                                            "lacks NDIlib_is_supported_CPU, "));
    EXPECT_TRUE(capture.contains(Fatal,
                                 "; put the current NDI SDK's libndi.so.6 (version 6) in "
                                 "its place"));
    // The two failures have separate texts. Telling the user that nothing was found would be
    // misleading when a runtime is there but cannot be used.
    EXPECT_FALSE(capture.contains(Fatal, "No NDI runtime found"));
    ASSERT_EQ(dialog->boxes().size(), 1u);
    // The box carries only the short reason; the path, the missing functions and the advice go to
    // the log.
    EXPECT_EQ(dialog->boxes()[0].text, "Cannot run NDI\nNo usable NDI runtime");
}

TEST_F(NDIRuntimeLoaderTest, ARuntimeWithoutCaptureV3IsBoundAndDeliversVideoAndMetadataThroughV2) {
    // Runtimes before 4.5 have no NDIlib_recv_capture_v3; this one is the bundled runtime
    // built without it, a copy of its own that the test controls do not see.
    setenv("KORVEL_NDI_RUNTIME", WithoutCaptureV3.c_str(), 1);
    korvel::test::LogCapture capture;
    ASSERT_EQ(InitializeNDI(), 0);
    ASSERT_EQ(NDIRuntime::path(), WithoutCaptureV3);
    // This function is optional: its absence leaves a null pointer and selects the v2 call, where
    // a missing required function would have the whole library passed over.
    EXPECT_EQ(NDIRuntime::api().NDIlib_recv_capture_v3, nullptr);
    EXPECT_TRUE(capture.contains(Info, "(korvel in-process NDI runtime " KORVEL_VERSION_TEXT
                                       "), capturing video "
                                       "and metadata with NDIlib_recv_capture_v2 (it has no "
                                       "NDIlib_recv_capture_v3)"));
    // InitializeNDI succeeded, yet the linked runtime saw no call, which shows that the separate
    // copy is the one in use.
    EXPECT_EQ(rt::libraryState().initializeCalls, 0);

    NDISenderHandle sender;
    ASSERT_EQ(CreateSender("without v3", &sender), 0);
    // This gives the receiver a metadata frame to collect: the attribute is what ReceiveMetadata
    // later reports through its bool.
    ASSERT_EQ(SetMetadata(&sender, "<korvel_ndi remote_control=\"true\"/>"), 0);
    ASSERT_EQ(StartFindingSources(10), 0);
    const auto source = findSource("without v3");
    ASSERT_FALSE(source.first.empty());
    NDISourceInfo info;
    // `info` holds bare pointers into the strings of `source`, which therefore has to stay alive
    // and unchanged while `info` is used.
    info.name = source.first.c_str();
    info.urlAddress = source.second.c_str();
    NDIReceiverSettings settings;
    settings.receiveAudio = false;
    NDIReceiverData data;
    ASSERT_EQ(GetOrCreateReceiver(&info, &settings, &data), 0);
    ASSERT_EQ(StartReceiving(&data), 0);

    std::vector<uint8_t> frame(64 * 16 * 4);
    for (size_t i = 0; i < frame.size(); ++i) {
        // The cast keeps the low 8 bits: index 36 gives 252, index 37 gives 259 - 256 = 3. As 7 is
        // odd, the 64 * 4 = 256 bytes of a row hold every byte value once, so pixels shifted along
        // a row or with swapped channels fail the comparison.
        frame[i] = static_cast<uint8_t>(i * 7);
    }
    const TextureUpdateCallback callback = GetTextureUpdateCallback();
    bool remoteControl = false;
    bool received = false;
    // Up to 500 rounds with a 10 ms pause, at least 5 s before giving up, ending as soon as both
    // kinds have arrived. A frame is sent in every round so that a receiver that connects late
    // still gets one.
    for (int attempt = 0; attempt < 500 && !(received && remoteControl); ++attempt) {
        ASSERT_EQ(SendFrame(&sender, frame.data(), 64, 16, NDIFourCC::BGRA), 0);
        ASSERT_EQ(ReceiveMetadata(&data, &remoteControl), 0);
        TextureUpdateParamsV2 begin{};
        // The texture callback gets no receiver handle; the id that GetOrCreateReceiver stored in
        // `data` tells it which receiver's frame is wanted.
        begin.userData = static_cast<uint32_t>(data.id);
        begin.width = 64;
        begin.height = 16;
        begin.bpp = 32;
        callback(TextureUpdateBeginV2, &begin);
        // A null texData means there was no frame to hand over in this round, which is normal
        // until the connection is up.
        if (begin.texData != nullptr) {
            received = true;
            // EXPECT instead of ASSERT, so that a mismatch does not return from the test between
            // the begin call and its end call.
            EXPECT_EQ(std::memcmp(begin.texData, frame.data(), frame.size()), 0);
        }
        TextureUpdateParamsV2 end{};
        // The end call gets the same id and the very pointer the begin call gave out, so the two
        // form a pair. It is made in rounds without a frame too, with a null pointer.
        end.userData = begin.userData;
        end.texData = begin.texData;
        callback(TextureUpdateEndV2, &end);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(received) << "no video frame came through NDIlib_recv_capture_v2";
    EXPECT_TRUE(remoteControl) << "no metadata came through NDIlib_recv_capture_v2";
}

TEST_F(NDIRuntimeLoaderTest, AFileCutShortOrNotAFileIsPassedOverWithAWarningNamingIt) {
    const size_t whole = std::filesystem::file_size(Bundled);
    struct Case {
        const char* what;
        const char* variable;
        size_t bytes;  // of the bundled runtime
        const char* reason;
    };
    // The reasons stop before the byte counts, which change with each build of the runtime. The
    // last case loses a single byte and is still refused, so the file's size is held against the
    // full extent its headers describe. Both kinds of place are covered, the file variable and the
    // folder variable.
    const Case cases[] = {
        {"empty", "KORVEL_NDI_RUNTIME", 0, "is not a shared library (no ELF header)"},
        {"the ELF header alone", "NDI_RUNTIME_DIR_V6", 64, "is cut short: its headers need "},
        // Where the system's loader ends the process with a bus error.
        {"its first page", "KORVEL_NDI_RUNTIME", 4096, "is cut short: its headers need "},
        {"half of it", "KORVEL_NDI_RUNTIME", whole / 2, "is cut short: its headers need "},
        {"half of it", "NDI_RUNTIME_DIR_V6", whole / 2, "is cut short: its headers need "},
        {"all but its last byte", "NDI_RUNTIME_DIR_V6", whole - 1,
         "is cut short: its headers need "},
    };
    // Counted up twice per case, so no folder is used again: the first case gets cut0 and v5-1,
    // the second cut2 and v5-3.
    int folder = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " through " + c.variable);
        // The cases alternate between these two variables, and a value left from the case before
        // would add a second bad file. The V5 folder needs no clearing, as each case overwrites
        // it.
        unsetenv("KORVEL_NDI_RUNTIME");
        unsetenv("NDI_RUNTIME_DIR_V6");
        const std::string at = cutShort("cut" + std::to_string(folder++), "libndi.so.6", c.bytes);
        const std::string file = at + "/libndi.so.6";
        // The override takes the file itself, the folder variable only the folder that holds it.
        setenv(c.variable,
               std::string(c.variable) == "KORVEL_NDI_RUNTIME" ? file.c_str() : at.c_str(), 1);
        const std::string fallback =
            place("v5-" + std::to_string(folder++), "libndi.so.5", Bundled);
        setenv("NDI_RUNTIME_DIR_V5", fallback.c_str(), 1);
        korvel::test::LogCapture capture;

        // The loader is called directly because each case needs a search of its own, whereas
        // InitializeNDI does not repeat its attempt after a failure.
        NDIRuntimeLoader::Runtime runtime;
        ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
        EXPECT_EQ(runtime.path, fallback + "/libndi.so.5");
        const std::string warning = warningAbout(capture, file);
        EXPECT_NE(warning.find(file + " cannot be loaded: " + c.reason), std::string::npos)
            << warning;
        // Exactly one entry: places that are unset are not recorded as passed over, and neither is
        // the runtime that was bound.
        ASSERT_EQ(runtime.passedOver.size(), 1u);
        EXPECT_EQ(runtime.passedOver[0].path, file);
    }

    // A FIFO at the name: nothing may wait for a writer.
    const std::string fifo = temp.file("fifo");
    // Opening a FIFO for reading normally blocks until some process opens it for writing, so the
    // loader has to look at the file's type first or this test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The V6 and V5 folders of the last case are still set, so load() passes over the cut file
    // once more and succeeds through the V5 link.
    setenv("KORVEL_NDI_RUNTIME", fifo.c_str(), 1);
    korvel::test::LogCapture capture;
    NDIRuntimeLoader::Runtime runtime;
    ASSERT_TRUE(NDIRuntimeLoader::load(&runtime));
    EXPECT_NE(warningAbout(capture, fifo).find(fifo + " cannot be loaded: is not a regular file"),
              std::string::npos);
}

TEST_F(NDIRuntimeLoaderTest, RelativePlacesAreRefusedAndTheWorkingFolderIsNeverSearched) {
    // The working folder holds a runtime under every name the places could reach.
    const std::string working = temp.file("working");
    std::filesystem::create_directories(working + "/sub");
    for (const char* name : {"libndi.so.6", "libndi.so.5", "sub/libndi.so.6"}) {
        std::filesystem::copy_file(Bundled, working + "/" + name);
    }
    // The working folder belongs to the whole process and has to be put back. The loop uses only
    // EXPECT checks, so the chdir after it is reached even when one of them fails.
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(working.c_str()), 0);
    struct Case {
        const char* variable;
        const char* value;
        const char* refusal;
    };
    // The last value has an empty entry, "." and "sub", all of which mean something under the
    // working folder to the system's loader. Its null refusal means that no warning text is looked
    // for.
    const Case cases[] = {
        {"KORVEL_NDI_RUNTIME", "./libndi.so.6", "\"./libndi.so.6\" is not a full path"},
        {"KORVEL_NDI_RUNTIME", "sub/libndi.so.6", "\"sub/libndi.so.6\" is not a full path"},
        {"NDI_RUNTIME_DIR_V6", ".", "\".\" is not a full folder path"},
        {"NDI_RUNTIME_DIR_V5", "sub", "\"sub\" is not a full folder path"},
        {"LD_LIBRARY_PATH", ":.:sub", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
        setenv(c.variable, c.value, 1);
        korvel::test::LogCapture capture;
        NDIRuntimeLoader::Runtime runtime;
        // Nothing but the bundled runtime beside the program, if it is there.
        const bool bundled = std::filesystem::exists(bundledBesideProgram());
        EXPECT_EQ(NDIRuntimeLoader::load(&runtime), bundled);
        // When nothing is bound, the path stays as empty as it was in the fresh Runtime.
        EXPECT_EQ(runtime.path, bundled ? bundledBesideProgram() : "");
        // A refused setting is not a runtime that was passed over: it is reported in the log but
        // never becomes a candidate file.
        EXPECT_TRUE(runtime.passedOver.empty());
        if (c.refusal != nullptr) {
            EXPECT_TRUE(capture.contains(Warning, std::string("Looking for the NDI runtime (") +
                                                      c.variable + "): " + c.refusal +
                                                      "; not used (the working folder is never "
                                                      "searched)"));
        }
        unsetenv(c.variable);
    }
    ASSERT_EQ(chdir(before.c_str()), 0);
}

TEST_F(NDIRuntimeLoaderTest, AnEmptyEntryOfLdLibraryPathAtStartDoesNotLetTheWorkingFolderIn) {
    // The system's loader reads LD_LIBRARY_PATH once, when the process starts: a child
    // started with a trailing colon, in a working folder that holds the vendor's file name.
    const std::string working = temp.file("working");
    std::filesystem::create_directories(working);
    std::filesystem::copy_file(Bundled, working + "/libndi.so.6");
    // This process's loader no longer takes notice of the change, but the child inherits it and
    // reads it at its start. The empty entry after the colon stands for the working folder there,
    // which the child inherits as well.
    setenv("LD_LIBRARY_PATH", "/nonexistent:", 1);
    const std::string before = std::filesystem::current_path().string();
    ASSERT_EQ(chdir(working.c_str()), 0);
    const korvel::test::ChildResult child = korvel::test::runChild(
        {std::filesystem::canonical("/proc/self/exe").string(), PrintBoundRuntime},
        temp.file("child-output"), std::chrono::seconds(60));
    // Restored before the child's result is asserted, so a failing child cannot leave this process
    // in the temporary folder.
    ASSERT_EQ(chdir(before.c_str()), 0);
    ASSERT_TRUE(child.exitedWith(0)) << child.describe();
    EXPECT_EQ(child.output.find(working), std::string::npos) << child.output;
    // What main prints in the child. The line break belongs to the match, so a longer path that
    // only starts with the expected one does not pass; the rest of the output may hold other
    // lines.
    const std::string expected = std::filesystem::exists(bundledBesideProgram())
                                     ? "bound: " + bundledBesideProgram() + "\n"
                                     : "bound: none\n";
    EXPECT_NE(child.output.find(expected), std::string::npos) << child.output;
}

TEST_F(NDIRuntimeLoaderTest, AMissingOverrideFileFallsThroughToTheNextPlace) {
    // temp.file only makes up a path inside the temporary folder; nothing is created there, so the
    // override names a file that does not exist.
    const std::string missing = temp.file("no-such-runtime.so");
    setenv("KORVEL_NDI_RUNTIME", missing.c_str(), 1);
    const std::string v6 = place("v6", "libndi.so.6", Bundled);
    setenv("NDI_RUNTIME_DIR_V6", v6.c_str(), 1);
    korvel::test::LogCapture capture;

    ASSERT_EQ(InitializeNDI(), 0);
    // A missing file is logged at Debug level like an unset variable, not as a warning like a file
    // that is there but cannot be used.
    EXPECT_TRUE(capture.contains(
        Debug, "Looking for the NDI runtime (KORVEL_NDI_RUNTIME): " + missing + ": no such file"));
    EXPECT_EQ(NDIRuntime::path(), v6 + "/libndi.so.6");
}

TEST_F(NDIRuntimeLoaderTest, WithNoRuntimeAnywhereInitializeFailsAndEveryCallAnswersNothing) {
    for (const char* name : {"libndi.so.6", "libndi.so.5"}) {
        // Asks the system's loader itself, by bare name, as the only sure way to know whether an
        // installed runtime would be found. The handle is closed again and the test skipped, since
        // the situation it needs cannot be produced on such a machine.
        if (void* installed = dlopen(name, RTLD_LAZY)) {
            dlclose(installed);
            GTEST_SKIP() << "the vendor's runtime is installed on this machine";
        }
    }
    ASSERT_FALSE(std::filesystem::exists(bundledBesideProgram()));
    auto dialog = std::make_shared<korvel::os::ScriptedMessageDialog>();
    korvel::os::ProcessWide<korvel::os::MessageDialog>::Replacement boxesShown(dialog);
    korvel::test::LogCapture capture;

    EXPECT_EQ(InitializeNDI(), 1);
    EXPECT_TRUE(capture.contains(Fatal,
                                 "Cannot run NDI: No NDI runtime found: copy the NDI SDK's "
                                 "libndi.so.6 to /usr/local/lib and run ldconfig"));
    ASSERT_EQ(dialog->boxes().size(), 1u);
    EXPECT_EQ(dialog->boxes()[0].caption, "NDIreceiver");
    EXPECT_EQ(dialog->boxes()[0].text, "Cannot run NDI\nNo NDI runtime found");
    EXPECT_TRUE(endsWith(GetLibraryInfo(), "Using NDI version:\nno NDI runtime found"));
    NDISenderHandle handle;
    // With no runtime bound there are no functions to call, so the export must answer with its
    // failure code before it reaches for one.
    EXPECT_EQ(CreateSender("without a runtime", &handle), 1);
    // Shutting down after a failed start is a success with nothing to do, so callers need not
    // remember how InitializeNDI ended.
    EXPECT_EQ(ShutdownNDI(), 0);
    // Only a second attempt would touch a runtime; none is made.
    EXPECT_EQ(InitializeNDI(), 1);
    EXPECT_EQ(rt::libraryState().initializeCalls, 0);
}

int main(int argc, char** argv) {
    // Handled before GoogleTest sees the arguments, so the child runs no tests. It exits with 0
    // even when nothing was bound: the exit code says only that the search ran to its end, and the
    // printed line carries the result.
    if (argc == 2 && std::strcmp(argv[1], PrintBoundRuntime) == 0) {
        NDIRuntimeLoader::Runtime runtime;
        const bool bound = NDIRuntimeLoader::load(&runtime);
        std::printf("bound: %s\n", bound ? runtime.path.c_str() : "none");
        return 0;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
