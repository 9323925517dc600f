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

// The COM calls the capture plug-in makes. On Windows they are the system's; elsewhere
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

enum class ComApartment { None, MultiThreaded, SingleThreaded };
// The apartment the calling thread has entered itself. A thread that only shares the
// process's implicit multithreaded apartment (Windows gives one to every thread once any
// thread entered the multithreaded apartment) has entered none.
ComApartment comApartmentOfThread();

// COM for the calling thread for the object's lifetime: initialised when made, undone when it
// goes (when the initialisation succeeded). Made and destroyed on the same thread.
class ComInitialization {
public:
    explicit ComInitialization(DWORD coInit) : initialization(coInitializeEx(nullptr, coInit)) {}
    ~ComInitialization() {
        if (SUCCEEDED(initialization)) {
            coUninitialize();
        }
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    HRESULT result() const { return initialization; }

private:
    HRESULT initialization;
};

void* coTaskMemAlloc(std::size_t bytes);
void coTaskMemFree(void* block);

struct CoTaskMemDeleter {
    void operator()(void* block) const { coTaskMemFree(block); }
};

// A block the platform hands out and the receiver frees with coTaskMemFree.
template <typename T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemDeleter>;

}  // namespace korvel::os
