/*
 * Loads the two built shared libraries from the paths KORVEL_NDI_PATH and KORVEL_CAPTURE_PATH and
 * checks them from outside, as a host would see them. One group binds their C exports by name and
 * shows that enabling, disabling and redirecting the log in one library leaves the other alone.
 * Another copies the libraries into temporary folders to show that the capture library needs the
 * NDI library beside it. The last group reads the dynamic symbol table through nm, demangles the
 * names and compares them with the lists of allowed exports. The tests therefore need the nm and
 * patchelf tools on the machine.
 */
#include <gtest/gtest.h>

#include <cxxabi.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "logging/Log.h"
#include "tests/support/LoadedLibrary.h"
#include "tests/support/TempDir.h"

namespace {

using LogFunction = void (*)(int, const char*);

// The logging exports of one loaded library.
struct LoggingApi {
    bool (*enableLogging)(const LogSettings*);
    void (*disableLogging)();
    void (*setLogFunction)(LogFunction);
    bool (*loggingEnabled)();
    void (*log)(int, const char*);
    // Untyped because the tests only compare its address to tell one library's Logger object from
    // the other's; it is not dereferenced.
    void* logger;

    // A handle's lookup starts with the library itself, so each is its own definition.
    explicit LoggingApi(const korvel::test::LoadedLibrary& library) {
        library.bind(enableLogging, "EnableLogging");
        library.bind(disableLogging, "DisableLogging");
        library.bind(setLogFunction, "SetLogFunction");
        library.bind(loggingEnabled, "LoggingEnabled");
        library.bind(log, "Log");
        library.bind(logger, "Logger");
    }
};

// The log callback is a plain function pointer without a context argument, so the received lines
// have to go into globals. Two tests share them, which is why expectSeparateLogging clears both
// before it starts.
std::vector<std::string> ndiLines;
std::vector<std::string> captureLines;

void ndiFunction(int, const char* text) {
    ndiLines.emplace_back(text);
}
void captureFunction(int, const char* text) {
    captureLines.emplace_back(text);
}

using korvel::test::LoadedLibrary;

// Runs the whole scenario for one symbol scope. A failed ASSERT returns from this helper only,
// which is enough as the callers do nothing after it.
void expectSeparateLogging(LoadedLibrary::Scope scope) {
    ndiLines.clear();
    captureLines.clear();
    // Locals are destroyed in reverse order, so the capture library, which depends on the NDI
    // library, goes first.
    LoadedLibrary ndi(KORVEL_NDI_PATH, scope);
    ASSERT_TRUE(ndi.isOpen()) << ndi.error();
    LoadedLibrary capture(KORVEL_CAPTURE_PATH, scope);
    ASSERT_TRUE(capture.isOpen()) << capture.error();
    LoggingApi ndiApi(ndi);
    LoggingApi captureApi(capture);
    // An ASSERT that fails inside a constructor or other called function does not stop the caller.
    // This check ends the test here if one was recorded, before the function pointers are used.
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // With global symbols, a name exported by the first library can also satisfy lookups made for
    // the second. Different addresses prove that two definitions are in use; otherwise the checks
    // below would talk to one Log twice.
    ASSERT_NE(ndiApi.enableLogging, captureApi.enableLogging);
    ASSERT_NE(ndiApi.logger, captureApi.logger) << "each library has its own Logger";

    LogSettings settings;
    // This output passes finished lines to the function given to setLogFunction, which lets the
    // two callbacks observe what each library writes.
    settings.output = korvel::logging::UnityConsole;
    ASSERT_TRUE(ndiApi.enableLogging(&settings));
    ndiApi.setLogFunction(&ndiFunction);
    captureApi.setLogFunction(&captureFunction);  // no Log in korvel_Capture yet: no effect
    EXPECT_TRUE(ndiApi.loggingEnabled());
    EXPECT_FALSE(captureApi.loggingEnabled());
    // Level 2 is Info, whose prefix "[INFO]  " ends in two spaces, so with the tag in front the
    // callback receives "korvel Log: [INFO]  to ndi" and a newline. The capture library gets the
    // same level but is not enabled, so its line goes nowhere.
    ndiApi.log(2, "to ndi");
    captureApi.log(2, "to nobody");
    EXPECT_EQ(std::vector<std::string>{"korvel Log: [INFO]  to ndi\n"}, ndiLines);
    EXPECT_TRUE(captureLines.empty());

    ASSERT_TRUE(captureApi.enableLogging(&settings));
    // The function has to be set again after enabling, because the earlier call found no Log to
    // take it.
    captureApi.setLogFunction(&captureFunction);
    // Now the roles are swapped: switching off the first library must leave the second one
    // running.
    ndiApi.disableLogging();
    EXPECT_FALSE(ndiApi.loggingEnabled());
    EXPECT_TRUE(captureApi.loggingEnabled());
    captureApi.log(3, "to capture");
    ndiApi.log(3, "to nobody");
    EXPECT_EQ(std::vector<std::string>{"korvel Log: [WARN]  to capture\n"}, captureLines);
    // Still the single "to ndi" line from before; the text logged after disableLogging did not
    // arrive.
    EXPECT_EQ(1u, ndiLines.size());
    captureApi.disableLogging();
}

}  // namespace

TEST(BothLibraries, LoggingIsEnabledPerLibrary) {
    expectSeparateLogging(LoadedLibrary::Scope::Local);
}

TEST(BothLibraries, LoggingIsEnabledPerLibraryWithGlobalSymbols) {
    // Global scope is the harder case, since both libraries export the same logging names and the
    // loader could bind one library's references to the other's definitions.
    expectSeparateLogging(LoadedLibrary::Scope::Global);
}

TEST(BothLibraries, CaptureDoesNotLoadWithoutNDI) {
    korvel::test::TempDir dir;
    // The loader reads LD_LIBRARY_PATH at start; it must not lead to the library.
    if (const char* paths = std::getenv("LD_LIBRARY_PATH")) {
        std::string list = paths;
        size_t start = 0;
        // Splits the list at colons. The condition admits start == size, so "/a:" yields "/a" and
        // then an empty entry, for which substr at the end of the text is still valid. In the last
        // entry end is npos, and substr cuts the oversized length to what remains.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            std::string folder = list.substr(start, end - start);
            // A copy of the library found this way would satisfy the dependency and make the
            // "alone" case load, so the test stops instead of giving a misleading result.
            ASSERT_FALSE(!folder.empty() && std::filesystem::exists(folder + "/libkorvel_NDI.so"))
                << "LD_LIBRARY_PATH reaches " << folder;
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    auto run = [](const std::string& command) { return std::system(command.c_str()); };
    std::string alone = dir.file("alone");
    std::string beside = dir.file("beside");
    std::filesystem::create_directories(alone);
    std::filesystem::create_directories(beside);
    // Both folders get every library of the build but "alone" lacks korvel_NDI.
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(KORVEL_CAPTURE_PATH).parent_path())) {
        // extension() returns only the part after the last dot, so a versioned name such as
        // "libx.so.1" has the extension ".1" and is not copied.
        if (entry.path().extension() != ".so") {
            continue;
        }
        std::filesystem::copy_file(entry.path(), beside + "/" + entry.path().filename().string());
        if (entry.path().filename() != "libkorvel_NDI.so") {
            std::filesystem::copy_file(entry.path(),
                                       alone + "/" + entry.path().filename().string());
        }
    }
    // Without this check a missing capture library would also fail to open, and the test would
    // look at the wrong cause.
    ASSERT_TRUE(std::filesystem::exists(alone + "/libkorvel_Capture.so"));
    // The build's run path points at the build's library folder; the copies look
    // only beside themselves.
    for (const std::string& folder : {alone, beside}) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            // The single quotes keep the shell from expanding $ORIGIN; the loader itself replaces
            // it with the folder of the library being loaded. Only the copies are changed, not the
            // build's own files.
            ASSERT_EQ(0, run("patchelf --set-rpath '$ORIGIN' '" + entry.path().string() + "'"));
        }
    }

    // This load must come before the one from "beside": once libkorvel_NDI.so is in the process,
    // the loader can satisfy the dependency with it and the failure would not appear.
    LoadedLibrary missing(alone + "/libkorvel_Capture.so");
    EXPECT_FALSE(missing.isOpen());
    // The message must name the absent library, which separates this failure from other reasons
    // not to load.
    EXPECT_NE(std::string::npos, missing.error().find("libkorvel_NDI.so")) << missing.error();

    LoadedLibrary present(beside + "/libkorvel_Capture.so");
    EXPECT_TRUE(present.isOpen()) << "with korvel_NDI beside it, it loads: " << present.error();
}

namespace {

// Demangled names of the symbols a library defines and exports.
std::vector<std::string> exportedNames(const std::string& library) {
    std::vector<std::string> names;
    // pclose is the deleter, so the pipe is closed on each return path; unique_ptr does not call
    // it for a null pointer. The -D option lists the dynamic symbols, the ones other libraries can
    // link to, and --defined-only leaves out those merely imported.
    std::unique_ptr<FILE, int (*)(FILE*)> nm(
        popen(("nm -D --defined-only '" + library + "'").c_str(), "r"), pclose);
    EXPECT_TRUE(nm);
    if (!nm) {
        return names;
    }
    char line[4096];
    while (std::fgets(line, sizeof line, nm.get())) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
            text.pop_back();
        }
        // nm prints address, type and name, as in "0000000000001139 T EnableLogging", so the name
        // follows the last space. Mangled names contain no spaces themselves.
        size_t nameStart = text.rfind(' ');
        std::string mangled = nameStart == std::string::npos ? text : text.substr(nameStart + 1);
        // Versioned names ("name@@VERSION") keep only the name.
        mangled = mangled.substr(0, mangled.find('@'));
        int status = 0;
        // Plain C names are not valid mangled names and give a non-zero status, in which case the
        // raw name is kept. On success the buffer comes from malloc and has to be released with
        // free, which also accepts null.
        char* demangled = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
        names.push_back(status == 0 && demangled ? demangled : mangled);
        std::free(demangled);
    }
    return names;
}

// Required from both libraries, unlike the two lists below, which belong to one library each.
const char* const LoggingExports[] = {
    "EnableLogging", "DisableLogging", "SetLogFunction", "LoggingEnabled", "Log", "Logger"};

// Names in this list are both allowed and required: a new C export must be added here, and one
// removed from the library must be removed here too.
const char* const NDIExports[] = {"GetLibraryInfo",
                                  "GetLibraryInfoText",
                                  "InitializeNDI",
                                  "ShutdownNDI",
                                  "StartFindingSources",
                                  "StopFindingSources",
                                  "HaveSourcesChanged",
                                  "BeginQuerySources",
                                  "EndQuerySources",
                                  "GetSourcesStringLengths",
                                  "GetSourceAtIndex",
                                  "GetSourceCount",
                                  "GetOrCreateReceiver",
                                  "StartReceiving",
                                  "StopReceiving",
                                  "DestroyReceiver",
                                  "DestroyReceivers",
                                  "SetColorFormat",
                                  "SetBandwidth",
                                  "ChangeSettings",
                                  "SetReceiverVolume",
                                  "ReceiveMetadata",
                                  "GetReceiverData",
                                  "GetReceiver",
                                  "SetTally",
                                  "CreateSender",
                                  "CreateSenderWithSettings",
                                  "DestroySender",
                                  "EnableSending",
                                  "SendData",
                                  "SendFrame",
                                  "GetOrCreateSender",
                                  "SetMetadata",
                                  "GetSender",
                                  "SyncSender",
                                  "SenderExists",
                                  "GetTextureUpdateCallback",
                                  "EnableStopwatch"};

const char* const CaptureExports[] = {
    "GetPluginInfo",  "GetPluginInfoText", "Initialize",           "Shutdown", "EnableCapture",
    "DisableCapture", "EnableAudio",       "EnableAudioForSender", "SetFps",   "GetDisplayOutputs"};

// Classes whose members, vtables and type information a library may export.
const char* const LoggingClasses[] = {
    "korvel::logging::Log", "LogSink",     "DummyLogSink", "UnityConsoleSink",
    "IConsoleSink",         "ConsoleSink", "FileSink"};
// AudioFileOutput is exported beside NDISender for the WAV capture of sent audio.
const char* const NDIClasses[] = {"NDISender", "Buffer", "AudioBuffer", "AudioFileOutput",
                                  "Stopwatch"};
// The class lists only permit symbols. A class without any exported member causes no failure.
const char* const CaptureClasses[] = {"CaptureImplementation"};

bool startsWith(const std::string& text, const std::string& prefix) {
    // compare clamps the length to the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Members of a class, its vtable and type information; also the shared-pointer
// control blocks of its objects, which carry the class's visibility.
bool belongsToClass(const std::string& name, const std::string& cls) {
    // The "::" after the class keeps longer names apart: "Buffer" accepts "Buffer::~Buffer()" but
    // not "BufferPool::get()". Thunks are adjusted entry points for virtual functions and carry
    // the class name after their label.
    for (const char* thunk : {"", "non-virtual thunk to ", "virtual thunk to "}) {
        if (startsWith(name, thunk + cls + "::")) {
            return true;
        }
    }
    for (const char* info : {"vtable for ", "typeinfo for ", "typeinfo name for ", "VTT for "}) {
        // These names end with the class, so the comparison is exact.
        if (name == info + cls) {
            return true;
        }
        for (const char* block : {"std::_Sp_counted_ptr_inplace<", "std::_Sp_counted_ptr<",
                                  "std::_Sp_counted_deleter<"}) {
            std::string prefix = std::string(info) + block + cls;
            // The character after the class must end it: a comma as in
            // "_Sp_counted_ptr_inplace<FileSink, ...", or an asterisk as in
            // "_Sp_counted_ptr<FileSink*, ...". If the name ends right at the prefix, indexing at
            // size() yields the null character and nothing matches.
            if (startsWith(name, prefix) &&
                (name[prefix.size()] == ',' || name[prefix.size()] == '*')) {
                return true;
            }
        }
    }
    return false;
}

void expectOnlyAllowedExports(const std::string& library, std::vector<std::string> cExports,
                              std::vector<std::string> classes) {
    std::vector<std::string> names = exportedNames(library);
    // An empty list means nm delivered nothing; stopping here gives one clear failure instead of
    // one for each expected name.
    ASSERT_FALSE(names.empty()) << library;
    std::set<std::string> allowedNames(cExports.begin(), cExports.end());
    allowedNames.insert(std::begin(LoggingExports), std::end(LoggingExports));
    allowedNames.insert("korvel::logging::getLevelPrefix(korvel::logging::LogLevel)");
    // Defined by the linker in every shared library.
    allowedNames.insert({"__bss_start", "_edata", "_end"});
    // The vector was passed by value, so adding the shared logging classes does not touch the
    // caller's list.
    classes.insert(classes.end(), std::begin(LoggingClasses), std::end(LoggingClasses));
    std::set<std::string> present(names.begin(), names.end());
    for (const char* name : LoggingExports) {
        EXPECT_TRUE(present.count(name)) << library << " lacks " << name;
    }
    for (const std::string& name : cExports) {
        EXPECT_TRUE(present.count(name)) << library << " lacks " << name;
    }
    for (const std::string& name : names) {
        // Hooks and markers of the sanitizer runtimes, present only in those builds.
        bool allowed = allowedNames.count(name) > 0 || startsWith(name, "__odr_asan.") ||
                       startsWith(name, "__asan_") || startsWith(name, "__tsan_") ||
                       startsWith(name, "__ubsan_") || startsWith(name, "__lsan_");
        for (const std::string& cls : classes) {
            // Once true, the flag stays true and the remaining classes are not examined.
            allowed = allowed || belongsToClass(name, cls);
        }
        EXPECT_TRUE(allowed) << library << " exports " << name;
    }
}

}  // namespace

TEST(ExportedSymbols, NDIExportsOnlyItsInterface) {
    std::vector<std::string> classes(std::begin(NDIClasses), std::end(NDIClasses));
    expectOnlyAllowedExports(KORVEL_NDI_PATH,
                             std::vector<std::string>(std::begin(NDIExports), std::end(NDIExports)),
                             classes);
    std::set<std::string> names;
    for (const std::string& name : exportedNames(KORVEL_NDI_PATH)) {
        names.insert(name);
    }
    EXPECT_TRUE(names.count("EnableStopwatch"));
    EXPECT_TRUE(names.count("vtable for FileSink"));
    // The demangled name continues with the parameter list, so only its start is compared.
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return startsWith(name, "Stopwatch::stopTiming(");
    }));
}

TEST(ExportedSymbols, CaptureExportsOnlyItsInterface) {
    std::vector<std::string> classes(std::begin(CaptureClasses), std::end(CaptureClasses));
    expectOnlyAllowedExports(
        KORVEL_CAPTURE_PATH,
        std::vector<std::string>(std::begin(CaptureExports), std::end(CaptureExports)), classes);
    // Searches anywhere in the name, so EnableStopwatch, the members of the class and its type
    // information would all be caught.
    for (const std::string& name : exportedNames(KORVEL_CAPTURE_PATH)) {
        EXPECT_EQ(std::string::npos, name.find("Stopwatch")) << "only korvel_NDI has the stopwatch";
    }
}
