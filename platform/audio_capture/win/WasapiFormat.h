#pragma once

#include "platform/audio_capture/win/WasapiInterop.h"

namespace korvel::audio_capture {

// Makes a float mix format 16-bit integer PCM in place (plain or extensible, with block
// alignment and byte rate to match); any other format is kept, and the answer says why.
FormatConversion coerceToInt16(WAVEFORMATEX& format);

// The layer's description of a wave format.
AudioFormat describeFormat(const WAVEFORMATEX& format);

// The extensible form of `format`, or null when it is not one.
const WAVEFORMATEXTENSIBLE* asExtensible(const WAVEFORMATEX* format);

}  // namespace korvel::audio_capture
