#include "host/Plugins.h"

#include <dlfcn.h>

namespace host {

Library::~Library() {
    if (m_handle) {
        dlclose(m_handle);
    }
}

bool Library::open(const std::string& path, std::string& error) {
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown error");
        return false;
    }
    return true;
}

void* Library::symbol(const char* name, std::string& error) const {
    void* address = dlsym(m_handle, name);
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
    if (!m_ndiLibrary.open(folder + "/libkorvel_NDI.so", error)) {
        return false;
    }
#define KORVEL_BIND(lib, set, name) bind(lib, set.name, #name, error)
    KORVEL_BIND(m_ndiLibrary, ndi, GetLibraryInfo);
    KORVEL_BIND(m_ndiLibrary, ndi, InitializeNDI);
    KORVEL_BIND(m_ndiLibrary, ndi, ShutdownNDI);
    KORVEL_BIND(m_ndiLibrary, ndi, StartFindingSources);
    KORVEL_BIND(m_ndiLibrary, ndi, StopFindingSources);
    KORVEL_BIND(m_ndiLibrary, ndi, HaveSourcesChanged);
    KORVEL_BIND(m_ndiLibrary, ndi, BeginQuerySources);
    KORVEL_BIND(m_ndiLibrary, ndi, EndQuerySources);
    KORVEL_BIND(m_ndiLibrary, ndi, GetSourceCount);
    KORVEL_BIND(m_ndiLibrary, ndi, GetSourcesStringLengths);
    KORVEL_BIND(m_ndiLibrary, ndi, GetSourceAtIndex);
    KORVEL_BIND(m_ndiLibrary, ndi, GetOrCreateReceiver);
    KORVEL_BIND(m_ndiLibrary, ndi, StartReceiving);
    KORVEL_BIND(m_ndiLibrary, ndi, StopReceiving);
    KORVEL_BIND(m_ndiLibrary, ndi, DestroyReceiver);
    KORVEL_BIND(m_ndiLibrary, ndi, SetReceiverVolume);
    KORVEL_BIND(m_ndiLibrary, ndi, GetReceiverData);
    KORVEL_BIND(m_ndiLibrary, ndi, GetTextureUpdateCallback);
    KORVEL_BIND(m_ndiLibrary, ndi, CreateSender);
    KORVEL_BIND(m_ndiLibrary, ndi, GetOrCreateSender);
    KORVEL_BIND(m_ndiLibrary, ndi, DestroySender);
    KORVEL_BIND(m_ndiLibrary, ndi, GetSender);
    KORVEL_BIND(m_ndiLibrary, ndi, SendFrame);
    KORVEL_BIND(m_ndiLibrary, ndi, SyncSender);
    KORVEL_BIND(m_ndiLibrary, ndi, EnableLogging);
    KORVEL_BIND(m_ndiLibrary, ndi, DisableLogging);
    KORVEL_BIND(m_ndiLibrary, ndi, SetLogFunction);
    bind(m_ndiLibrary, captureAudioToFile, "_ZN9NDISender18captureAudioToFileEP12WAVEFORMATEX",
         error);
    if (!error.empty()) {
        return false;
    }
    if (withCapture) {
        if (!m_captureLibrary.open(folder + "/libkorvel_Capture.so", error)) {
            return false;
        }
        KORVEL_BIND(m_captureLibrary, capture, Initialize);
        KORVEL_BIND(m_captureLibrary, capture, Shutdown);
        KORVEL_BIND(m_captureLibrary, capture, EnableCapture);
        KORVEL_BIND(m_captureLibrary, capture, DisableCapture);
        KORVEL_BIND(m_captureLibrary, capture, EnableAudio);
        KORVEL_BIND(m_captureLibrary, capture, EnableLogging);
        KORVEL_BIND(m_captureLibrary, capture, DisableLogging);
        KORVEL_BIND(m_captureLibrary, capture, SetLogFunction);
    }
#undef KORVEL_BIND
    return error.empty();
}

std::string Plugins::ndiRuntimeVersion() const {
    const std::string info = ndi.GetLibraryInfo();
    const std::string heading = "Using NDI version:\n";
    const size_t at = info.rfind(heading);
    return at == std::string::npos ? info : info.substr(at + heading.size());
}

}  // namespace host
