/*
 * Gates, loads and binds the NDI DLL for the test programs. Loading goes through a fixed chain:
 * the environment names the DLL, the network check must pass, the module is loaded, the Wine
 * workarounds are installed in it, and last the exports are looked up by name. The first step that
 * fails leaves its reason as text and ends the chain; an empty text means success. Text, module
 * handle and function table live in one process-wide state that load() fills once and functions()
 * reads, so load() has to come first.
 */
#include "tests/vendor_runtime/VendorRuntime.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/Environment.h"
#include "platform/os/WideText.h"
#include "tests/vendor_runtime/WineWorkarounds.h"

namespace korvel::test {

namespace {

// ---- The network the process sees ----

bool allowedAddress(const SOCKADDR* address) {
    if (address->sa_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(address);
        const uint32_t value = ntohl(ipv4->sin_addr.s_addr);
        // Loopback, or the namespace's own 192.0.2.1 (a documentation address, routed nowhere).
        return (value >> 24) == 127 || value == 0xC0000201u;
    }
    if (address->sa_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(address);
        const unsigned char* bytes = ipv6->sin6_addr.s6_addr;
        static const unsigned char Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        // The mask keeps the top two bits of the second byte, which makes this fe80::/10: fe80 to
        // febf pass, fec0 does not.
        const bool linkLocal = bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
        return linkLocal || std::memcmp(bytes, Loopback, 16) == 0;
    }
    // An address of any other family counts as not allowed, so an unknown kind blocks the load.
    return false;
}

std::string addressText(const SOCKADDR* address, int length) {
    char text[128] = {};
    DWORD size = sizeof text;
    if (::WSAAddressToStringA(const_cast<SOCKADDR*>(address), length, nullptr, text, &size) != 0) {
        return "an address of family " + std::to_string(address->sa_family);
    }
    return text;
}

// An empty failure means success only after load() has run; before that it is merely the initial
// value.
struct Loaded {
    std::string failure;
    HMODULE module = nullptr;
    VendorRuntime::Functions functions;
};

Loaded& loaded() {
    static Loaded state;
    return state;
}

// Appends each name not found to missing, separated by commas, so one run reports all absent
// exports together.
template <typename Function>
void bind(HMODULE module, Function& function, const char* name, std::string* missing) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (function == nullptr) {
        *missing += missing->empty() ? name : std::string(", ") + name;
    }
}

}  // namespace

std::string VendorRuntime::path() {
    return os::Environment::get("KORVEL_NDI_RUNTIME");
}

std::string VendorRuntime::whyNotHere() {
    if (os::Environment::get("KORVEL_PRIVATE_NETNS").empty()) {
        return "not in a private network namespace: the vendor's runtime announces itself by "
               "multicast; run it through scripts/vendor-leg.sh";
    }
    // WSAAddressToStringA in addressText needs Winsock started, so the cleanup comes after the
    // adapter loop and nothing returns in between.
    WSADATA winsock{};
    ::WSAStartup(MAKEWORD(2, 2), &winsock);
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Starting from the overflow code makes the first pass run. Each overflow writes the needed
    // size back into size for the next resize; four tries bound the loop should the adapter list
    // keep growing.
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = ::GetAdaptersAddresses(
            AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
            reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    std::string why;
    // An overflow that outlasts the four tries ends here too: a list that cannot be read refuses
    // the load.
    if (result != NO_ERROR) {
        why = "the network adapters cannot be listed (error " + std::to_string(result) + ")";
    } else {
        for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
             adapter != nullptr && why.empty(); adapter = adapter->Next) {
            for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr;
                 unicast = unicast->Next) {
                if (!allowedAddress(unicast->Address.lpSockaddr)) {
                    why =
                        "adapter " + std::string(adapter->AdapterName) + " has the address " +
                        addressText(unicast->Address.lpSockaddr, unicast->Address.iSockaddrLength) +
                        ", which could reach the machine's network";
                    // Leaves the inner loop; the outer one stops because why is no longer empty,
                    // so the first offending address is the one reported.
                    break;
                }
            }
        }
    }
    ::WSACleanup();
    return why;
}

std::string VendorRuntime::load() {
    // Failures are kept as well: changing the environment after the first call has no effect. The
    // returns below leave only the lambda, which still counts as done.
    static std::once_flag once;
    std::call_once(once, [] {
        Loaded& state = loaded();
        const std::string file = path();
        if (file.empty()) {
            state.failure = "KORVEL_NDI_RUNTIME names no runtime";
            return;
        }
        state.failure = whyNotHere();
        if (!state.failure.empty()) {
            return;
        }
        // As korvel_NDI loads it, so that it gets this module.
        std::wstring wide = os::WideText::fromUtf8(file);
        // The LOAD_LIBRARY_SEARCH flags need a full path, and LoadLibraryExW wants backslashes in
        // it.
        std::replace(wide.begin(), wide.end(), L'/', L'\\');
        state.module =
            ::LoadLibraryExW(wide.c_str(), nullptr,
                             LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (state.module == nullptr) {
            state.failure = file + " cannot be loaded (error " + std::to_string(::GetLastError()) +
                            "): the test command fetches it (scripts/vendor-runtime.sh)";
            return;
        }
        // Comes before any export is bound, so no caller gets a function of the module without the
        // workarounds in place.
        const std::string missingImport = WineWorkarounds::install(state.module);
        if (!missingImport.empty()) {
            state.failure = file + " imports no " + missingImport + " to work around";
            return;
        }
        std::string missing;
        Functions& f = state.functions;
        bind(state.module, f.initialize, "NDIlib_initialize", &missing);
        bind(state.module, f.destroy, "NDIlib_destroy", &missing);
        bind(state.module, f.version, "NDIlib_version", &missing);
        bind(state.module, f.sendCreate, "NDIlib_send_create", &missing);
        bind(state.module, f.sendDestroy, "NDIlib_send_destroy", &missing);
        bind(state.module, f.sendVideo, "NDIlib_send_send_video_v2", &missing);
        bind(state.module, f.sendCapture, "NDIlib_send_capture", &missing);
        bind(state.module, f.sendFreeMetadata, "NDIlib_send_free_metadata", &missing);
        bind(state.module, f.sendGetTally, "NDIlib_send_get_tally", &missing);
        bind(state.module, f.sendConnections, "NDIlib_send_get_no_connections", &missing);
        bind(state.module, f.sendAddConnectionMetadata, "NDIlib_send_add_connection_metadata",
             &missing);
        bind(state.module, f.recvCreate, "NDIlib_recv_create_v3", &missing);
        bind(state.module, f.recvDestroy, "NDIlib_recv_destroy", &missing);
        bind(state.module, f.recvConnect, "NDIlib_recv_connect", &missing);
        bind(state.module, f.recvCapture, "NDIlib_recv_capture_v2", &missing);
        bind(state.module, f.recvFreeVideo, "NDIlib_recv_free_video_v2", &missing);
        bind(state.module, f.recvFreeAudio, "NDIlib_recv_free_audio_v2", &missing);
        bind(state.module, f.recvFreeMetadata, "NDIlib_recv_free_metadata", &missing);
        if (!missing.empty()) {
            // Exports that were found stay bound even now, so judge success by load()'s text, not
            // by one non-null pointer.
            state.failure = file + " lacks " + missing;
        }
    });
    return loaded().failure;
}

const VendorRuntime::Functions& VendorRuntime::functions() {
    return loaded().functions;
}

}  // namespace korvel::test
