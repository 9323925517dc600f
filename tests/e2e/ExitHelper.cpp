// A host that quits: loads only korvel_Capture with dlopen (korvel_NDI comes with it),
// runs the steps named on its command line and calls exit(0), so that the libraries tear
// down in the process's exit. Exit status 0 means every step worked and the exit was
// clean; a step that fails exits with its own status, a crash or a sanitizer report ends
// the process with another.
//
//   korvel_exit_helper CAPTURE_PATH NDI_PATH STEP...
//
// Steps, run in order: late-exports (checked after both libraries' objects are gone; must
// come first), log-unity, log-file=DIR, init, capture, audio, host-objects, sleep=MS,
// close-capture, close-ndi.

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "logging/Log.h"
#include "ndi/api/TextureUpdateCallback.h"
#include "ndi/core/NDIRecords.h"
#include "tests/support/NdiExports.h"

namespace {

using LogFunction = void (*)(int, const char*);

// One library's logging exports. korvel_NDI and korvel_Capture export the same five names, so the
// helper keeps a separate set of pointers for each; they are null until bindLogging fills them.
struct Logging {
    bool (*EnableLogging)(const LogSettings*) = nullptr;
    void (*DisableLogging)() = nullptr;
    void (*SetLogFunction)(LogFunction) = nullptr;
    bool (*LoggingEnabled)() = nullptr;
    void (*Log)(int, const char*) = nullptr;
};

struct Exports : korvel::test::NdiExports {
    Logging ndiLogging;
    Logging captureLogging;
    int32_t (*Initialize)() = nullptr;
    int32_t (*EnableCapture)(const char*, void*, int) = nullptr;
    int32_t (*EnableAudio)(bool) = nullptr;
};

// Global because std::atexit takes a function without arguments, so lateExports has no other way
// to reach the pointers.
Exports api;
// Set before either dlclose, after which pointers in api may lead into unmapped code. Closing one
// library is enough to make lateExports skip its checks of both.
bool unloaded = false;

// std::_Exit runs no atexit handlers and no static destructors, so the step's status reaches the
// caller without lateExports or the libraries' teardown running first.
[[noreturn]] void fail(int status, const char* what) {
    std::fprintf(stderr, "exit helper: %s\n", what);
    std::fflush(stderr);
    std::_Exit(status);
}

// Looks the export up by name and ends the process with status 2 if it is missing, so code after
// bindAll can call the pointers without testing them.
template <typename Fn>
void bind(void* library, Fn& fn, const char* name) {
    fn = reinterpret_cast<Fn>(dlsym(library, name));
    if (!fn) {
        fail(2, name);
    }
}

// The field's name doubles as the symbol looked up, so renaming a field in Logging or Exports
// changes which export is searched for.
#define KORVEL_BIND(library, target, name) bind(library, target.name, #name)

void bindLogging(void* library, Logging& logging) {
    KORVEL_BIND(library, logging, EnableLogging);
    KORVEL_BIND(library, logging, DisableLogging);
    KORVEL_BIND(library, logging, SetLogFunction);
    KORVEL_BIND(library, logging, LoggingEnabled);
    KORVEL_BIND(library, logging, Log);
}

// Both libraries export the same logging names. dlsym searches the library its handle names before
// that library's dependencies, so each set of pointers comes from its own library.
void bindAll(void* capture, void* ndi) {
    bindLogging(ndi, api.ndiLogging);
    bindLogging(capture, api.captureLogging);
    api.bindEach([&](auto& function, const char* name) { bind(ndi, function, name); });
    KORVEL_BIND(capture, api, Initialize);
    KORVEL_BIND(capture, api, EnableCapture);
    KORVEL_BIND(capture, api, EnableAudio);
}

void hostLogFunction(int, const char*) {}

// Bool results arrive as 0 or 1. A mismatch ends the process with 20, a status no step uses.
// std::_Exit is needed because this runs inside exit, where calling std::exit again is undefined.
void expect(int got, int wanted, const char* what) {
    if (got != wanted) {
        std::fprintf(stderr, "exit helper: %s after teardown returned %d, expected %d\n", what, got,
                     wanted);
        std::fflush(stderr);
        std::_Exit(20);
    }
}

// The log-unity step has the same output accepted while the library lives, so false here comes
// from the teardown. SetLogFunction, Log and DisableLogging return nothing; they pass by coming
// back.
void checkLogging(Logging& logging, const char* library) {
    LogSettings settings;
    settings.output = korvel::logging::UnityConsole;
    expect(logging.EnableLogging(&settings), false, library);
    logging.SetLogFunction(&hostLogFunction);
    expect(logging.LoggingEnabled(), false, library);
    logging.Log(4, "after teardown");
    logging.DisableLogging();
}

// Registered before the libraries are loaded, so it runs after their static destructors:
// the code of a host or another library that still calls them then.
void lateExports() {
    if (unloaded) {
        return;  // nothing left to call
    }
    checkLogging(api.ndiLogging, "korvel_NDI logging");
    checkLogging(api.captureLogging, "korvel_Capture logging");
    static_cast<void>(api.GetLibraryInfo());
    expect(api.InitializeNDI(), 1, "InitializeNDI");
    expect(api.ShutdownNDI(), 1, "ShutdownNDI");
    // Starting and stopping discovery answer 3 here, the same status ExportAbuseTest expects from
    // them without a running runtime; the other exports refuse with 1.
    expect(api.StartFindingSources(5), 3, "StartFindingSources");
    expect(api.StopFindingSources(), 3, "StopFindingSources");
    expect(api.HaveSourcesChanged(), false, "HaveSourcesChanged");
    expect(api.BeginQuerySources(), 1, "BeginQuerySources");
    expect(api.EndQuerySources(), 1, "EndQuerySources");
    int count = 0;
    int length = 0;
    char text[64] = "";
    // After a plain ShutdownNDI this call still answers 0 with a count of 0, as ExportAbuseTest
    // expects. Once the library's objects are gone it has to answer 1.
    expect(api.GetSourceCount(&count), 1, "GetSourceCount");
    expect(api.GetSourcesStringLengths(&length, &length, 0), 1, "GetSourcesStringLengths");
    expect(api.GetSourceAtIndex(text, text, 0), 1, "GetSourceAtIndex");

    NDISourceInfo source{"nobody (late)", nullptr};
    NDIReceiverSettings receiverSettings;
    NDIReceiverData data;
    data.id = 0;
    void* object = nullptr;
    bool flag = false;
    expect(api.GetOrCreateReceiver(&source, &receiverSettings, &data), 1, "GetOrCreateReceiver");
    expect(api.GetReceiver(&data, &object), 1, "GetReceiver");
    expect(api.StartReceiving(&data), 1, "StartReceiving");
    expect(api.StopReceiving(&data), 1, "StopReceiving");
    expect(api.SetTally(&data, true, false), 1, "SetTally");
    expect(api.SetColorFormat(&data, NDIColorFormat::BGRX_BGRA), 1, "SetColorFormat");
    expect(api.SetBandwidth(&data, NDIBandwidth::Lowest), 1, "SetBandwidth");
    expect(api.ChangeSettings(&data, &receiverSettings), 1, "ChangeSettings");
    expect(api.SetReceiverVolume(&data, 0.5f), 1, "SetReceiverVolume");
    expect(api.ReceiveMetadata(&data, &flag), 1, "ReceiveMetadata");
    expect(api.GetReceiverData(&data), 1, "GetReceiverData");
    expect(api.DestroyReceiver(&data), 1, "DestroyReceiver");
    expect(api.DestroyReceivers(), 1, "DestroyReceivers");

    NDISenderHandle handle;
    handle.id = 0;
    NDISenderSettings senderSettings;
    VideoDescription description;
    uint32_t pixels[4] = {};
    expect(api.CreateSender("late", &handle), 1, "CreateSender");
    expect(api.CreateSenderWithSettings("late", &senderSettings, &description, &handle), 1,
           "CreateSenderWithSettings");
    expect(api.GetOrCreateSender("late", &handle), 1, "GetOrCreateSender");
    expect(api.SenderExists("late"), false, "SenderExists");
    expect(api.SetMetadata(&handle, "<x/>"), 1, "SetMetadata");
    expect(api.GetSender(&handle, &object), 1, "GetSender");
    expect(api.EnableSending(&handle, true), 1, "EnableSending");
    expect(api.SendData(&handle), 1, "SendData");
    expect(api.SendFrame(&handle, pixels, 2, 2, NDIFourCC::BGRA), 1, "SendFrame");
    expect(api.SyncSender(&handle), 1, "SyncSender");
    expect(api.DestroySender(&handle), 1, "DestroySender");

    TextureUpdateParamsV2 update{};
    update.userData = 0;
    auto callback = api.GetTextureUpdateCallback();
    callback(TextureUpdateBeginV2, &update);
    // The record was zeroed, so texData starts null and must still be null: the begin event has no
    // frame to hand out.
    expect(update.texData == nullptr, true, "texture update begin");
    callback(TextureUpdateEndV2, &update);
    std::fprintf(stderr, "exit helper: every export answered after teardown\n");
}

// rfind with start position 0 tries just the first position, so "my-log-file=x" does not match
// "log-file=".
bool startsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

void enableLogging(Logging& logging, korvel::logging::LogOutput output, const char* file) {
    LogSettings settings;
    settings.level = korvel::logging::Verbose;
    settings.output = output;
    settings.fileName = file;
    if (!logging.EnableLogging(&settings)) {
        fail(3, "EnableLogging");
    }
    logging.SetLogFunction(&hostLogFunction);
}

// Leaves the finder, a sender and a started receiver alive, so that the process's exit has to tear
// them down. InitializeNDI comes first because creation is refused without a runtime.
void hostObjects() {
    if (api.InitializeNDI() != 0 || api.StartFindingSources(5) != 0) {
        fail(12, "discovery");
    }
    NDISenderHandle sender;
    if (api.CreateSender("exit host", &sender) != 0 || api.EnableSending(&sender, true) != 0) {
        fail(13, "sender");
    }
    NDISourceInfo source{"nobody (exit)", nullptr};
    NDIReceiverSettings settings;
    NDIReceiverData receiver;
    if (api.GetOrCreateReceiver(&source, &settings, &receiver) != 0 ||
        api.StartReceiving(&receiver) != 0 || api.SetReceiverVolume(&receiver, 0.5f) != 0) {
        fail(14, "receiver");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        fail(2, "usage: korvel_exit_helper CAPTURE_PATH NDI_PATH STEP...");
    }
    // Looks at the first step alone. The loop below skips the word wherever it stands, so in a
    // later place it registers nothing.
    if (argc > 3 && std::strcmp(argv[3], "late-exports") == 0) {
        std::atexit(&lateExports);
    }
    void* capture = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!capture) {
        fail(2, dlerror());
    }
    // Already loaded as korvel_Capture's dependency: only a handle to it.
    void* ndi = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
    // RTLD_NOLOAD makes dlopen return null instead of loading, so null means that loading
    // korvel_Capture did not bring in the library at this path. A handle that is returned holds a
    // reference of its own.
    if (!ndi) {
        fail(2, "korvel_NDI did not come with korvel_Capture");
    }
    bindAll(capture, ndi);

    for (int i = 3; i < argc; ++i) {
        const std::string step = argv[i];
        if (step == "late-exports") {
            continue;
        } else if (step == "log-unity") {
            enableLogging(api.ndiLogging, korvel::logging::UnityConsole, nullptr);
            enableLogging(api.captureLogging, korvel::logging::UnityConsole, nullptr);
        } else if (startsWith(step, "log-file=")) {
            const std::string dir = step.substr(std::strlen("log-file="));
            // The temporary path string lives until the end of this full expression, so its
            // pointer stays valid for the whole enableLogging call.
            enableLogging(api.ndiLogging, korvel::logging::File, (dir + "/ndi.log").c_str());
            enableLogging(api.captureLogging, korvel::logging::File,
                          (dir + "/capture.log").c_str());
        } else if (step == "init") {
            if (api.Initialize() != 0) {
                fail(10, "Initialize");
            }
        } else if (step == "capture") {
            if (api.EnableCapture("exit test", nullptr, 30) != 0) {
                fail(11, "EnableCapture");
            }
        } else if (step == "audio") {
            if (api.EnableAudio(true) != 0) {
                fail(11, "EnableAudio");
            }
        } else if (step == "host-objects") {
            hostObjects();
        } else if (startsWith(step, "sleep=")) {
            // 6 is the length of "sleep=": "sleep=250" waits 250 ms, and atoi turns text that is
            // no number into 0.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(step.c_str() + 6)));
        } else if (step == "close-capture") {
            unloaded = true;
            // korvel_NDI stays loaded after this, held by the ndi handle, until close-ndi gives
            // that reference back.
            if (dlclose(capture) != 0) {
                fail(15, "dlclose korvel_Capture");
            }
        } else if (step == "close-ndi") {
            unloaded = true;
            if (dlclose(ndi) != 0) {
                fail(15, "dlclose korvel_NDI");
            }
        } else {
            fail(2, ("unknown step " + step).c_str());
        }
    }
    // An ordinary quit: no Shutdown, no ShutdownNDI.
    std::exit(0);
}
