#include "platform/audio_capture/win/WasapiLoopbackBackend.h"

#include <utility>

#include "platform/audio_capture/win/MmcssTask.h"

namespace korvel::audio_capture {

namespace {

HRESULT createSystemEnumerator(IMMDeviceEnumerator** enumerator) {
    return ::CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                              __uuidof(IMMDeviceEnumerator), reinterpret_cast<void**>(enumerator));
}

}  // namespace

WasapiLoopbackBackend::WasapiLoopbackBackend() : WasapiLoopbackBackend(Source::PlaybackLoopback) {}

WasapiLoopbackBackend::WasapiLoopbackBackend(Source streamSource, EnumeratorFactory factory)
    : source(streamSource),
      makeEnumerator(factory ? std::move(factory) : EnumeratorFactory(&createSystemEnumerator)) {}

OpenResult WasapiLoopbackBackend::open() {
    ComPtr<IMMDeviceEnumerator> enumerator;
    const HRESULT hr = makeEnumerator(enumerator.GetAddressOf());
    if (FAILED(hr) || !enumerator) {
        OpenResult result;
        result.failure = {LoopbackStep::DeviceEnumerator, FAILED(hr) ? hr : E_POINTER};
        return result;
    }
    return WasapiLoopbackStream::open(std::move(enumerator), source);
}

std::unique_ptr<ISchedulerTask> WasapiLoopbackBackend::registerThread(const char* taskName,
                                                                      uint32_t* taskIndex) {
    if (!taskName || !taskIndex) {
        return nullptr;
    }
    DWORD index = *taskIndex;
    HANDLE task = ::AvSetMmThreadCharacteristicsA(taskName, &index);
    *taskIndex = index;
    if (!task) {
        return nullptr;
    }
    return std::make_unique<MmcssTask>(task);
}

}  // namespace korvel::audio_capture
