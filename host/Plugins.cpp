/*
 * Loads the plug-in libraries and fills tables of function pointers with their exports, looked up
 * by name. One error string runs through the whole of load: the first export not found puts its
 * name there, and load tests the string once a library's exports have been bound. The pointers are
 * usable only after load has succeeded and while the Plugins object lives, because destroying it
 * closes the libraries.
 */
#include "host/Plugins.h"

#include <dlfcn.h>

namespace host {

Library::~Library() {
    if (handle) {
        dlclose(handle);
    }
}

bool Library::open(const std::string& path, std::string& error) {
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the two plug-ins' symbols apart, which matters as both export names such as
    // EnableLogging.
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror clears its message when read, so the result is kept instead of calling it twice.
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    return true;
}

void* Library::symbol(const char* name, std::string& error) const {
    void* address = dlsym(handle, name);
    // The first missing name is kept and later ones are dropped. This needs an empty string on
    // entry to load: leftover text would hide the missing name and be taken for a failure itself.
    if (!address && error.empty()) {
        error = std::string("missing export ") + name;
    }
    return address;
}

namespace {

template <typename Fn>
void bind(const Library& library, Fn& target, const char* name, std::string& error) {
    target = reinterpret_cast<Fn>(library.symbol(name, error));
}

}  // namespace

bool Plugins::load(const std::string& folder, bool withCapture, std::string& error) {
    if (!ndiLibrary.open(folder + "/libkorvel_NDI.so", error)) {
        return false;
    }
// The field and the export share one token, so their names must match: SendFrame in the ndi set
// expands to bind(ndiLibrary, ndi.SendFrame, "SendFrame", error).
#define KORVEL_BIND(lib, set, name) bind(lib, set.name, #name, error)
    KORVEL_BIND(ndiLibrary, ndi, GetLibraryInfo);
    KORVEL_BIND(ndiLibrary, ndi, InitializeNDI);
    KORVEL_BIND(ndiLibrary, ndi, ShutdownNDI);
    KORVEL_BIND(ndiLibrary, ndi, StartFindingSources);
    KORVEL_BIND(ndiLibrary, ndi, StopFindingSources);
    KORVEL_BIND(ndiLibrary, ndi, HaveSourcesChanged);
    KORVEL_BIND(ndiLibrary, ndi, BeginQuerySources);
    KORVEL_BIND(ndiLibrary, ndi, EndQuerySources);
    KORVEL_BIND(ndiLibrary, ndi, GetSourceCount);
    KORVEL_BIND(ndiLibrary, ndi, GetSourcesStringLengths);
    KORVEL_BIND(ndiLibrary, ndi, GetSourceAtIndex);
    KORVEL_BIND(ndiLibrary, ndi, GetOrCreateReceiver);
    KORVEL_BIND(ndiLibrary, ndi, StartReceiving);
    KORVEL_BIND(ndiLibrary, ndi, StopReceiving);
    KORVEL_BIND(ndiLibrary, ndi, DestroyReceiver);
    KORVEL_BIND(ndiLibrary, ndi, SetReceiverVolume);
    KORVEL_BIND(ndiLibrary, ndi, GetReceiverData);
    KORVEL_BIND(ndiLibrary, ndi, GetTextureUpdateCallback);
    KORVEL_BIND(ndiLibrary, ndi, CreateSender);
    KORVEL_BIND(ndiLibrary, ndi, GetOrCreateSender);
    KORVEL_BIND(ndiLibrary, ndi, DestroySender);
    KORVEL_BIND(ndiLibrary, ndi, GetSender);
    KORVEL_BIND(ndiLibrary, ndi, SendFrame);
    KORVEL_BIND(ndiLibrary, ndi, SyncSender);
    KORVEL_BIND(ndiLibrary, ndi, EnableLogging);
    KORVEL_BIND(ndiLibrary, ndi, DisableLogging);
    KORVEL_BIND(ndiLibrary, ndi, SetLogFunction);
    // A C++ member function is exported under its mangled name, so that is spelled out here. The
    // object pointer travels as the first argument, which is why the target's type begins with the
    // sender.
    bind(ndiLibrary, captureAudioToFile, "_ZN9NDISender18captureAudioToFileEP12WAVEFORMATEX",
         error);
    if (!error.empty()) {
        return false;
    }
    if (withCapture) {
        if (!captureLibrary.open(folder + "/libkorvel_Capture.so", error)) {
            return false;
        }
        KORVEL_BIND(captureLibrary, capture, Initialize);
        KORVEL_BIND(captureLibrary, capture, Shutdown);
        KORVEL_BIND(captureLibrary, capture, EnableCapture);
        KORVEL_BIND(captureLibrary, capture, DisableCapture);
        KORVEL_BIND(captureLibrary, capture, EnableAudio);
        KORVEL_BIND(captureLibrary, capture, EnableLogging);
        KORVEL_BIND(captureLibrary, capture, DisableLogging);
        KORVEL_BIND(captureLibrary, capture, SetLogFunction);
    }
#undef KORVEL_BIND
    return error.empty();
}

std::string Plugins::ndiRuntimeVersion() const {
    const std::string info = ndi.GetLibraryInfo();
    const std::string heading = "Using NDI version:\n";
    // The text after the last heading is returned, so "A\nUsing NDI version:\nB" gives "B";
    // without the heading the whole text is returned.
    const size_t at = info.rfind(heading);
    return at == std::string::npos ? info : info.substr(at + heading.size());
}

}  // namespace host
