#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

#include <atomic>
#include <memory>
#include <string>

#include "platform/audio_capture/AutoResetEvent.h"

namespace korvel::audio_capture {

// Told by the device enumerator about endpoint changes: whether the default endpoint of one
// flow (console role) is no longer `deviceId`, and whether that device was removed or stopped
// being active. Each change sets `wake`, so that a waiting reader sees it at once.
//
// The enumerator calls it on a thread of its own: it only sets flags and the event. Owned by
// the stream that registered it, which unregisters it before it goes (the enumerator makes
// no call after unregistering returns); the references the enumerator takes are only counted.
class EndpointNotifications final : public IMMNotificationClient {
public:
    EndpointNotifications(EDataFlow flow, std::wstring deviceId,
                          std::shared_ptr<AutoResetEvent> wake);
    EndpointNotifications(const EndpointNotifications&) = delete;
    EndpointNotifications& operator=(const EndpointNotifications&) = delete;

    bool defaultChanged() const { return defaultMoved; }
    bool deviceLost() const { return deviceGone; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) override;
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow changedFlow, ERole role,
                                                     LPCWSTR deviceId) override;
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR deviceId,
                                                     const PROPERTYKEY key) override;

private:
    bool isOurs(LPCWSTR id) const;

    const EDataFlow flow;
    const std::wstring device;
    const std::shared_ptr<AutoResetEvent> wake;
    std::atomic<ULONG> references{1};
    std::atomic<bool> defaultMoved{false};
    std::atomic<bool> deviceGone{false};
};

}  // namespace korvel::audio_capture
