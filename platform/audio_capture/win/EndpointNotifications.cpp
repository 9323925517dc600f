#include "platform/audio_capture/win/EndpointNotifications.h"

#include <utility>

namespace korvel::audio_capture {

EndpointNotifications::EndpointNotifications(EDataFlow dataFlow, std::wstring deviceId,
                                             std::shared_ptr<AutoResetEvent> wakeUp)
    : flow(dataFlow), device(std::move(deviceId)), wake(std::move(wakeUp)) {}

HRESULT EndpointNotifications::QueryInterface(REFIID id, void** object) {
    if (!object) {
        return E_POINTER;
    }
    if (id == __uuidof(IUnknown) || id == __uuidof(IMMNotificationClient)) {
        *object = static_cast<IMMNotificationClient*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG EndpointNotifications::AddRef() {
    return ++references;
}

ULONG EndpointNotifications::Release() {
    return --references;
}

bool EndpointNotifications::isOurs(LPCWSTR id) const {
    return id && !device.empty() && device == id;
}

HRESULT EndpointNotifications::OnDeviceStateChanged(LPCWSTR deviceId, DWORD newState) {
    if (isOurs(deviceId) && newState != DEVICE_STATE_ACTIVE) {
        deviceGone = true;
        wake->set();
    }
    return S_OK;
}

HRESULT EndpointNotifications::OnDeviceAdded(LPCWSTR) {
    return S_OK;
}

HRESULT EndpointNotifications::OnDeviceRemoved(LPCWSTR deviceId) {
    if (isOurs(deviceId)) {
        deviceGone = true;
        wake->set();
    }
    return S_OK;
}

HRESULT EndpointNotifications::OnDefaultDeviceChanged(EDataFlow changedFlow, ERole role,
                                                      LPCWSTR deviceId) {
    // No id: there is no default device any more; the loss of ours is told on its own.
    if (changedFlow == flow && role == eConsole && deviceId && !isOurs(deviceId)) {
        defaultMoved = true;
        wake->set();
    }
    return S_OK;
}

HRESULT EndpointNotifications::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) {
    return S_OK;
}

}  // namespace korvel::audio_capture
