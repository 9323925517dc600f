/*
 * Patches three entries in the import table of a loaded 64-bit module so that its calls to bind,
 * GetQueuedCompletionStatus and CloseHandle land in replacements here. Each replacement forwards
 * to the function that the slot held before, kept in a global that install fills, and adds its own
 * handling around that call. The bind part remembers UDP sockets bound to adapter addresses, so
 * that a refused loopback bind can be tried again. The completion port part counts the threads
 * inside each wait, so that closing the handle can wake them and wait for them. Each part guards
 * its shared table with its own mutex.
 */
#include "tests/vendor_runtime/WineWorkarounds.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

namespace korvel::test {

namespace {

// ---- Import replacement ----

// The slot of `module`'s import table that holds the function `name` (or, when `name` is null,
// the function of that ordinal) of `dll`; null when it imports no such function.
ULONGLONG* importSlot(HMODULE module, const char* dll, const char* name, WORD ordinal) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto* descriptor =
             reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (_stricmp(reinterpret_cast<const char*>(base + descriptor->Name), dll) != 0) {
            continue;
        }
        // The loader overwrites the FirstThunk entries with function addresses, so names and
        // ordinals are read from the parallel OriginalFirstThunk array. Both pointers must advance
        // together for the returned slot to match the name.
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + descriptor->OriginalFirstThunk);
        auto* addresses = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++addresses) {
            const bool byOrdinal = IMAGE_SNAP_BY_ORDINAL64(names->u1.Ordinal);
            if (name == nullptr) {
                // An import by ordinal has the top bit set and the number in its low 16 bits:
                // 0x8000000000000002 matches ordinal 2.
                if (byOrdinal && IMAGE_ORDINAL64(names->u1.Ordinal) == ordinal) {
                    return &addresses->u1.Function;
                }
                continue;
            }
            if (byOrdinal) {
                continue;
            }
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), name) == 0) {
                return &addresses->u1.Function;
            }
        }
    }
    return nullptr;
}

// Points the slot at `replacement`; what it pointed at goes to `original`.
template <typename Function>
bool replace(ULONGLONG* slot, Function replacement, Function* original) {
    // Receives the page's old protection, which is put back after the write. The original is
    // stored before the slot changes, so a call through the new slot already finds it.
    DWORD protection = 0;
    if (slot == nullptr ||
        ::VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection) == FALSE) {
        return false;
    }
    *original = reinterpret_cast<Function>(static_cast<uintptr_t>(*slot));
    *slot = reinterpret_cast<ULONGLONG>(replacement);
    ::VirtualProtect(slot, sizeof *slot, protection, &protection);
    return true;
}

// ---- 1. A UDP port on an adapter and on 127.0.0.1 ----

using BindFunction = int(WSAAPI*)(SOCKET, const sockaddr*, int);
BindFunction systemBind = nullptr;

std::mutex& bindLock() {
    static std::mutex lock;
    return lock;
}

// This process's UDP sockets bound to an adapter's address, by port.
std::multimap<uint16_t, SOCKET>& adapterSockets() {
    // Read and changed only with bindLock held. One port can have several entries, one per adapter
    // address.
    static std::multimap<uint16_t, SOCKET> sockets;
    return sockets;
}

// Returns 0 when the socket is closed, unbound or not IPv4, which never equals the nonzero port
// the caller compares with.
uint16_t boundPort(SOCKET socket) {
    sockaddr_in address{};
    int length = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET) {
        return 0;
    }
    return ntohs(address.sin_port);
}

void setReuse(SOCKET socket, BOOL on) {
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
}

int WSAAPI bindAsWindows(SOCKET socket, const sockaddr* name, int length) {
    int type = 0;
    int typeLength = sizeof type;
    // The null and length tests must come before sa_family is read. Anything but an IPv4 datagram
    // socket goes straight to the system's bind.
    if (name == nullptr || length < static_cast<int>(sizeof(sockaddr_in)) ||
        name->sa_family != AF_INET ||
        ::getsockopt(socket, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeLength) !=
            0 ||
        type != SOCK_DGRAM) {
        return systemBind(socket, name, length);
    }
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(name);
    const uint32_t address = ntohl(ipv4->sin_addr.s_addr);
    const uint16_t port = ntohs(ipv4->sin_port);
    // With port 0 the system picks the port, and a wildcard bind names no adapter, so neither is
    // recorded or retried.
    if (port == 0 || address == INADDR_ANY) {
        return systemBind(socket, name, length);
    }
    // Held until the reuse flags are cleared again, so no other bind of a specific UDP address
    // through this function runs while they are set.
    std::lock_guard<std::mutex> guard(bindLock());
    std::multimap<uint16_t, SOCKET>& held = adapterSockets();
    int result = systemBind(socket, name, length);
    int error = ::WSAGetLastError();
    if ((address >> 24) != 127) {
        if (result == 0) {
            held.emplace(port, socket);
        }
        ::WSASetLastError(error);
        return result;
    }
    if (result == 0 || error != WSAEADDRINUSE) {
        return result;
    }
    // Sockets closed since may be gone, or their handles reused for other ports.
    std::vector<SOCKET> holders;
    const auto range = held.equal_range(port);
    for (auto entry = range.first; entry != range.second;) {
        if (boundPort(entry->second) == port) {
            holders.push_back(entry->second);
            ++entry;
        } else {
            entry = held.erase(entry);
        }
    }
    if (holders.empty()) {
        ::WSASetLastError(error);
        return result;
    }
    for (SOCKET holder : holders) {
        setReuse(holder, TRUE);
    }
    // The option has to be on both sides before the second bind, and it is cleared whether or not
    // that bind succeeds. The error is saved first because the setsockopt calls may change it.
    setReuse(socket, TRUE);
    result = systemBind(socket, name, length);
    error = ::WSAGetLastError();
    setReuse(socket, FALSE);
    for (SOCKET holder : holders) {
        setReuse(holder, FALSE);
    }
    ::WSASetLastError(error);
    return result;
}

// ---- 2. Waiters of a closed completion port ----

using GetQueuedCompletionStatusFunction = decltype(&::GetQueuedCompletionStatus);
using CloseHandleFunction = decltype(&::CloseHandle);
GetQueuedCompletionStatusFunction systemGetQueuedCompletionStatus = nullptr;
CloseHandleFunction systemCloseHandle = nullptr;

// The key of the packets that wake a closed port's waiters (with no OVERLAPPED).
constexpr ULONG_PTR WakeKey = 0x6b6f7276656c5770ull;

struct Port {
    int waiters = 0;
    bool closing = false;
    // Closed although waiters were left (the last one to leave forgets the port).
    bool closed = false;
};

struct Ports {
    std::mutex lock;
    std::condition_variable left;
    // References to a map element survive inserting and erasing other handles, which
    // closeHandleAsWindows relies on while it waits.
    std::map<HANDLE, Port> waited;
};

Ports& ports() {
    static Ports state;
    return state;
}

BOOL abandoned(LPOVERLAPPED* overlapped) {
    *overlapped = nullptr;
    ::SetLastError(ERROR_ABANDONED_WAIT_0);
    return FALSE;
}

BOOL WINAPI getQueuedCompletionStatusAsWindows(HANDLE port, LPDWORD bytes, PULONG_PTR key,
                                               LPOVERLAPPED* overlapped, DWORD timeoutMs) {
    Ports& state = ports();
    {
        std::lock_guard<std::mutex> guard(state.lock);
        Port& entry = state.waited[port];
        // Once closing is set no thread can join the wait, so the number of wake-up packets posted
        // stays sufficient.
        if (entry.closing) {
            return abandoned(overlapped);
        }
        ++entry.waiters;
    }
    // The lock is not held here, as a blocked wait would otherwise keep the closing thread out.
    const BOOL dequeued = systemGetQueuedCompletionStatus(port, bytes, key, overlapped, timeoutMs);
    const DWORD error = ::GetLastError();
    bool closing = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        Port& entry = state.waited[port];
        closing = entry.closing;
        // During a close that is still waiting, the entry is left for the closing thread, which
        // holds a reference to it.
        if (--entry.waiters == 0 && (!closing || entry.closed)) {
            state.waited.erase(port);
        }
    }
    if (closing) {
        state.left.notify_all();
        // A packet queued before the close is still the caller's; the wake-up is not.
        if (dequeued == FALSE || (*key == WakeKey && *overlapped == nullptr)) {
            return abandoned(overlapped);
        }
    }
    ::SetLastError(error);
    return dequeued;
}

BOOL WINAPI closeHandleAsWindows(HANDLE handle) {
    Ports& state = ports();
    std::unique_lock<std::mutex> guard(state.lock);
    const auto entry = state.waited.find(handle);
    // Handles that nobody waits on, of whatever kind, take this path.
    if (entry == state.waited.end()) {
        guard.unlock();
        return systemCloseHandle(handle);
    }
    entry->second.closing = true;
    // Each waiter takes at most one packet before it returns, so three waiters need three packets.
    for (int waiter = 0; waiter < entry->second.waiters; ++waiter) {
        ::PostQueuedCompletionStatus(handle, 0, WakeKey, nullptr);
    }
    Port& port = entry->second;
    // Waiting releases the lock, which the returning threads need to lower the count.
    state.left.wait_for(guard, std::chrono::seconds(2), [&] { return port.waiters == 0; });
    if (port.waiters == 0) {
        state.waited.erase(handle);
    } else {
        port.closed = true;
    }
    guard.unlock();
    return systemCloseHandle(handle);
}

}  // namespace

// Stops at the first import whose slot is missing or cannot be made writable, and returns its
// name.
std::string WineWorkarounds::install(HMODULE module) {
    // ws2_32 exports bind as ordinal 2, and the vendor's DLL imports it so.
    if (!replace(importSlot(module, "WS2_32.dll", nullptr, 2), &bindAsWindows, &systemBind)) {
        return "WS2_32.dll!bind (ordinal 2)";
    }
    if (!replace(importSlot(module, "KERNEL32.dll", "GetQueuedCompletionStatus", 0),
                 &getQueuedCompletionStatusAsWindows, &systemGetQueuedCompletionStatus)) {
        return "KERNEL32.dll!GetQueuedCompletionStatus";
    }
    if (!replace(importSlot(module, "KERNEL32.dll", "CloseHandle", 0), &closeHandleAsWindows,
                 &systemCloseHandle)) {
        return "KERNEL32.dll!CloseHandle";
    }
    return {};
}

}  // namespace korvel::test
