#include "platform/audio_capture/win/WasapiLoopbackStream.h"

// The device name's property key, defined here once.
#include <initguid.h>

#include <functiondiscoverykeys_devpkey.h>
#include <propidl.h>

#include <utility>

#include "platform/audio_capture/win/WasapiFormat.h"
#include "platform/os/WideText.h"

namespace korvel::audio_capture {

namespace {

constexpr REFERENCE_TIME BufferDuration = 1000000;  // 100 ms in 100-ns units

// The codes with which the audio session interface says that a stream's device is gone.
bool meansDeviceLost(HRESULT hr) {
    return hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == AUDCLNT_E_SERVICE_NOT_RUNNING ||
           hr == AUDCLNT_E_RESOURCES_INVALIDATED;
}

// The name users see for `device` in the system's sound settings; its id when it has none.
std::string nameOf(IMMDevice& device, const std::wstring& id) {
    ComPtr<IPropertyStore> properties;
    if (SUCCEEDED(device.OpenPropertyStore(STGM_READ, properties.GetAddressOf()))) {
        PROPVARIANT value;
        PropVariantInit(&value);
        std::string name;
        if (SUCCEEDED(properties->GetValue(PKEY_Device_FriendlyName, &value)) &&
            value.vt == VT_LPWSTR && value.pwszVal) {
            name = korvel::os::WideText::toUtf8(value.pwszVal);
        }
        PropVariantClear(&value);
        if (!name.empty()) {
            return name;
        }
    }
    return korvel::os::WideText::toUtf8(id.c_str());
}

}  // namespace

OpenResult WasapiLoopbackStream::open(ComPtr<IMMDeviceEnumerator> enumerator, Source source) {
    auto stream = std::make_unique<WasapiLoopbackStream>(Key(), std::move(enumerator), source);
    OpenResult result;
    if (std::optional<LoopbackFailure> failure = stream->setUp(result)) {
        result.failure = *failure;
        return result;
    }
    result.stream = std::move(stream);
    return result;
}

WasapiLoopbackStream::WasapiLoopbackStream(Key, ComPtr<IMMDeviceEnumerator> devices,
                                           Source streamSource)
    : source(streamSource), enumerator(std::move(devices)) {}

WasapiLoopbackStream::~WasapiLoopbackStream() {
    if (registered) {
        enumerator->UnregisterEndpointNotificationCallback(notifications.get());
    }
    if (streamClient) {
        streamClient->Stop();
    }
    if (eventClient) {
        eventClient->Stop();
    }
}

std::optional<LoopbackFailure> WasapiLoopbackStream::setUp(OpenResult& result) {
    const bool loopback = source == Source::PlaybackLoopback;
    const EDataFlow flow = loopback ? eRender : eCapture;
    HRESULT hr = enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.GetAddressOf());
    if (FAILED(hr)) {
        return LoopbackFailure{LoopbackStep::DefaultDevice, hr};
    }
    DWORD state = 0;
    hr = device->GetState(&state);
    if (FAILED(hr)) {
        return LoopbackFailure{LoopbackStep::DeviceState, hr};
    }
    if (state != DEVICE_STATE_ACTIVE) {
        return LoopbackFailure{LoopbackStep::DeviceInactive, 0};
    }
    std::wstring id;
    LPWSTR deviceId = nullptr;
    if (SUCCEEDED(device->GetId(&deviceId)) && deviceId) {
        id = deviceId;
    }
    CoTaskMemFree(deviceId);
    name = nameOf(*device.Get(), id);

    hr = device->Activate(__uuidof(::IAudioClient), CLSCTX_ALL, nullptr,
                          reinterpret_cast<void**>(streamClient.GetAddressOf()));
    if (SUCCEEDED(hr) && loopback) {
        hr = device->Activate(__uuidof(::IAudioClient), CLSCTX_ALL, nullptr,
                              reinterpret_cast<void**>(eventClient.GetAddressOf()));
    }
    if (FAILED(hr)) {
        return LoopbackFailure{LoopbackStep::ActivateClient, hr};
    }

    WAVEFORMATEX* mix = nullptr;
    hr = streamClient->GetMixFormat(&mix);
    mixFormat.reset(SUCCEEDED(hr) ? mix : nullptr);
    if (FAILED(hr) || !mixFormat) {
        return LoopbackFailure{LoopbackStep::MixFormat, FAILED(hr) ? hr : E_POINTER};
    }
    result.deviceFormatTag = mixFormat->wFormatTag;
    result.conversion = coerceToInt16(*mixFormat);
    streamFormat = describeFormat(*mixFormat);

    if (loopback) {
        hr = streamClient->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                      AUDCLNT_STREAMFLAGS_LOOPBACK | AUDCLNT_STREAMFLAGS_NOPERSIST,
                                      BufferDuration, 0, mixFormat.get(), nullptr);
        if (SUCCEEDED(hr)) {
            hr = eventClient->Initialize(
                AUDCLNT_SHAREMODE_SHARED,
                AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, 0, 0,
                mixFormat.get(), nullptr);
        }
    } else {
        hr = streamClient->Initialize(
            AUDCLNT_SHAREMODE_SHARED,
            AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, BufferDuration, 0,
            mixFormat.get(), nullptr);
    }
    if (FAILED(hr)) {
        return LoopbackFailure{LoopbackStep::InitializeStream, hr};
    }

    hr = streamClient->GetService(__uuidof(::IAudioCaptureClient),
                                  reinterpret_cast<void**>(captureClient.GetAddressOf()));
    if (FAILED(hr)) {
        return LoopbackFailure{LoopbackStep::CaptureService, hr};
    }

    samplesReady = AutoResetEvent::create();
    if (!samplesReady) {
        return LoopbackFailure{LoopbackStep::SamplesEvent, 0};
    }
    ::IAudioClient* signalling = loopback ? eventClient.Get() : streamClient.Get();
    hr = signalling->SetEventHandle(reinterpret_cast<HANDLE>(samplesReady->systemHandle()));
    if (FAILED(hr)) {
        return LoopbackFailure{LoopbackStep::SamplesEvent, hr};
    }
    wakeEvent = AutoResetEvent::create();
    if (!wakeEvent) {
        return LoopbackFailure{LoopbackStep::StopEvent, 0};
    }

    UINT32 bufferSize = 0;
    hr = streamClient->GetBufferSize(&bufferSize);
    if (FAILED(hr)) {
        return LoopbackFailure{LoopbackStep::BufferSize, hr};
    }
    frames = bufferSize;

    // Without notifications a lost device is still found by asking; only a new default
    // endpoint would go unnoticed.
    notifications = std::make_unique<EndpointNotifications>(flow, id, wakeEvent);
    registered = SUCCEEDED(enumerator->RegisterEndpointNotificationCallback(notifications.get()));

    streamClient->Start();
    if (eventClient) {
        eventClient->Start();
    }
    return std::nullopt;
}

std::optional<ReadResult> WasapiLoopbackStream::notifiedLoss() const {
    if (!notifications->deviceLost() && !notifications->defaultChanged()) {
        return std::nullopt;
    }
    ReadResult result;
    result.status = ReadStatus::Lost;
    result.loss =
        notifications->deviceLost() ? LossReason::DeviceLost : LossReason::DefaultDeviceChanged;
    return result;
}

ReadResult WasapiLoopbackStream::read(int timeoutMs) {
    ReadResult result;
    if (heldFrames > 0) {
        result.status = ReadStatus::Failed;
        result.failure = {LoopbackStep::ReadPacket, AUDCLNT_E_OUT_OF_ORDER};
        return result;
    }
    if (std::optional<ReadResult> loss = notifiedLoss()) {
        return *loss;
    }
    if (!draining) {
        AutoResetEvent::waitForAny({wakeEvent.get(), samplesReady.get()}, timeoutMs);
        if (std::optional<ReadResult> loss = notifiedLoss()) {
            return *loss;
        }
    }
    // Asked after a timeout too: a lost device signals nothing, and only this tells.
    BYTE* data = nullptr;
    UINT32 packetFrames = 0;
    DWORD flags = 0;
    const HRESULT hr = captureClient->GetBuffer(&data, &packetFrames, &flags, nullptr, nullptr);
    draining = false;
    if (hr == AUDCLNT_S_BUFFER_EMPTY) {
        return result;
    }
    if (FAILED(hr)) {
        result.status = meansDeviceLost(hr) ? ReadStatus::Lost : ReadStatus::Failed;
        result.failure = {LoopbackStep::ReadPacket, hr};
        return result;
    }
    if (packetFrames == 0) {
        captureClient->ReleaseBuffer(0);
        return result;
    }
    heldFrames = packetFrames;
    draining = true;
    result.status = ReadStatus::Frames;
    result.packet.samples = data;
    result.packet.frames = packetFrames;
    result.packet.silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    result.packet.discontinuity = (flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0;
    return result;
}

ReleaseResult WasapiLoopbackStream::release() {
    ReleaseResult result;
    if (heldFrames == 0) {
        return result;
    }
    const HRESULT hr = captureClient->ReleaseBuffer(heldFrames);
    heldFrames = 0;
    if (FAILED(hr)) {
        result.released = false;
        result.lost = meansDeviceLost(hr);
        result.failure = {LoopbackStep::ReleasePacket, hr};
    }
    return result;
}

void WasapiLoopbackStream::wake() {
    wakeEvent->set();
}

}  // namespace korvel::audio_capture
