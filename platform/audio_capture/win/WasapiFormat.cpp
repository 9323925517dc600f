#include "platform/audio_capture/win/WasapiFormat.h"

namespace korvel::audio_capture {

const WAVEFORMATEXTENSIBLE* asExtensible(const WAVEFORMATEX* format) {
    return (format && format->wFormatTag == WAVE_FORMAT_EXTENSIBLE &&
            format->cbSize >= sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX))
               ? reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(format)
               : nullptr;
}

FormatConversion coerceToInt16(WAVEFORMATEX& format) {
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.wBitsPerSample = 16;
    } else if (format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        auto* extensible = const_cast<WAVEFORMATEXTENSIBLE*>(asExtensible(&format));
        if (!extensible || extensible->SubFormat != KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            return FormatConversion::UnknownSubFormat;
        }
        extensible->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
        extensible->Samples.wValidBitsPerSample = 16;
        format.wBitsPerSample = 16;
    } else {
        return FormatConversion::UnknownFormatTag;
    }
    format.nBlockAlign = static_cast<WORD>(format.nChannels * 2);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    return FormatConversion::Int16;
}

AudioFormat describeFormat(const WAVEFORMATEX& format) {
    AudioFormat description;
    description.sampleRate = format.nSamplesPerSec;
    description.channels = format.nChannels;
    description.bitsPerSample = format.wBitsPerSample;
    description.encoding = SampleEncoding::Other;
    if (format.wFormatTag == WAVE_FORMAT_PCM) {
        description.encoding = SampleEncoding::Integer;
    } else if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        description.encoding = SampleEncoding::Float;
    } else if (const WAVEFORMATEXTENSIBLE* extensible = asExtensible(&format)) {
        if (extensible->SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
            description.encoding = SampleEncoding::Integer;
        } else if (extensible->SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) {
            description.encoding = SampleEncoding::Float;
        }
    }
    return description;
}

}  // namespace korvel::audio_capture
