#pragma once

#include <cstddef>
#include <memory>

#include "platform/os/WindowsTypes.h"

#if defined(_WIN32)
#include <objbase.h>
#else
constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

// The thread was initialised before with the other apartment model.
constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106);
#endif

// The COM calls the plug-ins make. On Windows they are the system's; elsewhere
// stand-ins that keep apartments per thread, so that a second initialisation with another
// model fails the way the platform does, with no object model behind them.
namespace korvel::os {

// S_OK on a thread's first initialisation, S_FALSE when it was already
// initialised with the same model, RPC_E_CHANGED_MODE for another model.
HRESULT coInitializeEx(void* reserved, DWORD coInit);
// Undoes one successful coInitializeEx of the calling thread; nothing otherwise.
void coUninitialize();
// How many successful initialisations the calling thread has not undone.
int comInitializationCount();

// COM on the calling thread for the life of the object: initialised at the start and, when
// that succeeded, uninitialised at the end, on the same thread. For the threads of our own
// that call COM: the host's threads have apartments of the host's choosing, if any.
class ComScope {
public:
    explicit ComScope(DWORD coInit) : status(coInitializeEx(nullptr, coInit)) {}
    ~ComScope() {
        if (SUCCEEDED(status)) {
            coUninitialize();
        }
    }
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    HRESULT result() const { return status; }

private:
    HRESULT status;
};

enum class ComApartment {
    None,  // never initialised (on Windows also: only in the process's implicit one)
    SingleThreaded,
    MultiThreaded,
};

// The apartment the calling thread joined by an initialisation of its own.
ComApartment currentComApartment();

void* coTaskMemAlloc(std::size_t bytes);
void coTaskMemFree(void* block);

struct CoTaskMemDeleter {
    void operator()(void* block) const { coTaskMemFree(block); }
};

// A block the platform hands out and the receiver frees with coTaskMemFree.
template <typename T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;

}  // namespace korvel::os
