#include "platform/os/Com.h"

#include <cstdlib>

namespace korvel::os {

namespace {

struct Apartment {
    int count = 0;
    DWORD model = 0;
};

thread_local Apartment apartment;

}  // namespace

HRESULT coInitializeEx(void* /*reserved*/, DWORD coInit) {
    const DWORD model = coInit & COINIT_APARTMENTTHREADED;
    // The model is fixed while the count is above zero; after the last coUninitialize the thread
    // may choose the other one.
    if (apartment.count > 0 && apartment.model != model) {
        return RPC_E_CHANGED_MODE;
    }
    apartment.model = model;
    return apartment.count++ == 0 ? S_OK : S_FALSE;
}

void coUninitialize() {
    if (apartment.count > 0) {
        --apartment.count;
    }
}

int comInitializationCount() {
    return apartment.count;
}

ComApartment comApartmentOfThread() {
    if (apartment.count == 0) {
        return ComApartment::None;
    }
    return apartment.model == COINIT_APARTMENTTHREADED ? ComApartment::SingleThreaded
                                                       : ComApartment::MultiThreaded;
}

void* coTaskMemAlloc(std::size_t bytes) {
    return std::malloc(bytes);
}

void coTaskMemFree(void* block) {
    std::free(block);
}

}  // namespace korvel::os
