/*
 * Turns a capture step or a result code into fixed text for reports. The two functions are
 * separate lookups without shared state, so any thread may call them. Both return string literals,
 * which the caller must not free, or null when there is no text, so a caller checks for null
 * before formatting the result.
 */
#include "platform/audio_capture/LoopbackTypes.h"

namespace korvel::audio_capture {

const char* reportedCall(LoopbackStep step) {
    // There is no default case, so compilers that warn about unhandled enumerators point out a
    // step added without a text here.
    switch (step) {
        case LoopbackStep::DeviceEnumerator:
            return "CoCreateInstance(MMDeviceEnumerator)";
        case LoopbackStep::DefaultDevice:
            return "IMMDeviceEnumerator::GetDefaultAudioEndpoint";
        case LoopbackStep::DeviceState:
            return "IMMDevice::GetState";
        case LoopbackStep::ActivateClient:
            return "IMMDevice::Activate(IAudioClient)";
        case LoopbackStep::MixFormat:
            return "AudioClient::GetMixFormat";
        case LoopbackStep::InitializeStream:
            return "AudioClient::Initialize";
        case LoopbackStep::CaptureService:
            return "AudioClient::GetService(IAudioCaptureClient)";
        case LoopbackStep::SamplesEvent:
            return "AudioClient::SetEventHandle";
        case LoopbackStep::BufferSize:
            return "AudioClient::GetBufferSize";
        case LoopbackStep::ReadPacket:
            return "AudioCaptureClient::GetBuffer";
        case LoopbackStep::ReleasePacket:
            return "AudioCaptureClient::ReleaseBuffer";
        // These two steps have no call to name; they share the null result with any value outside
        // the enumeration.
        case LoopbackStep::DeviceInactive:
        case LoopbackStep::StopEvent:
            break;
    }
    return nullptr;
}

const char* loopbackErrorName(HRESULT code) {
    // Compares the whole 32-bit code, so a success code such as S_OK ends in the default, as does
    // AUDCLNT_E_NOT_STOPPED, which has no case here.
    switch (code) {
        case codes::NotInitialized:
            return "AUDCLNT_E_NOT_INITIALIZED";
        case codes::WrongEndpointType:
            return "AUDCLNT_E_WRONG_ENDPOINT_TYPE";
        case codes::DeviceInvalidated:
            return "AUDCLNT_E_DEVICE_INVALIDATED";
        case codes::UnsupportedFormat:
            return "AUDCLNT_E_UNSUPPORTED_FORMAT";
        case codes::ExclusiveModeNotAllowed:
            return "AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED";
        case codes::EndpointCreateFailed:
            return "AUDCLNT_E_ENDPOINT_CREATE_FAILED";
        case codes::ServiceNotRunning:
            return "AUDCLNT_E_SERVICE_NOT_RUNNING";
        case codes::BufferDurationPeriodNotEqual:
            return "AUDCLNT_E_BUFDURATION_PERIOD_NOT_EQUAL";
        case codes::BufferSizeError:
            return "AUDCLNT_E_BUFFER_SIZE_ERROR";
        case codes::BufferSizeNotAligned:
            return "AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED";
        case codes::InvalidDevicePeriod:
            return "AUDCLNT_E_INVALID_DEVICE_PERIOD";
        // General COM codes, outside the audio session interface's own facility 0x889.
        case E_NOINTERFACE:
            return "E_NOINTERFACE";
        case E_POINTER:
            return "E_POINTER";
        default:
            return nullptr;
    }
}

}  // namespace korvel::audio_capture
