/*
 * Entry point to the Windows audio layer: it supplies the enumerator, from which endpoints,
 * clients and packets are reached in turn, along with the events and thread registrations used
 * beside them.
 */
#include "platform/audio_capture/win/WasapiLoopbackBackend.h"

#include "platform/audio_capture/win/MmcssTask.h"
#include "platform/audio_capture/win/WasapiDeviceEnumerator.h"

namespace korvel::audio_capture {

HRESULT WasapiLoopbackBackend::createDeviceEnumerator(
    std::shared_ptr<IDeviceEnumerator>* enumerator) {
    if (!enumerator) {
        return E_POINTER;
    }
    enumerator->reset();
    ComPtr<IMMDeviceEnumerator> native;
    // A failure code is returned as it is, with the caller's pointer already null.
    const HRESULT hr = ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                          __uuidof(IMMDeviceEnumerator),
                                          reinterpret_cast<void**>(native.GetAddressOf()));
    if (SUCCEEDED(hr)) {
        *enumerator = std::make_shared<WasapiDeviceEnumerator>(std::move(native));
    }
    return hr;
}

std::shared_ptr<AutoResetEvent> WasapiLoopbackBackend::createEvent() {
    return AutoResetEvent::create();
}

std::unique_ptr<ISchedulerTask> WasapiLoopbackBackend::registerThread(const char* taskName,
                                                                      DWORD* taskIndex) {
    if (!taskName || !taskIndex) {
        return nullptr;
    }
    // The index is read as well as written: zero asks for a new task group, and a value returned
    // earlier joins that group.
    HANDLE task = ::AvSetMmThreadCharacteristicsA(taskName, taskIndex);
    if (!task) {
        return nullptr;
    }
    // From here the returned object owns the registration and reverts it when destroyed.
    return std::make_unique<MmcssTask>(task);
}

}  // namespace korvel::audio_capture
