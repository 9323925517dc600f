/*
 * Turns the shared enumerations into log texts and tells which pixel formats are known and how
 * wide their pixels are. An enumeration can carry a number without a name, so each function also
 * has an answer for values outside its cases. The texts are string literals: they stay valid and
 * callers must not free them.
 */
#include "ndi/core/NDIRecords.h"

const char* toString(NDIColorFormat format) {
    // Switches on the plain number because 2 and 3 have no enumerator to use as a label. So 3
    // gives "UYVY_BGRA", while 4 gives the unknown text.
    switch (static_cast<int32_t>(format)) {
        case static_cast<int32_t>(NDIColorFormat::BGRX_BGRA):
            return "BGRX_BGRA";
        // 2 and 3 are accepted by the runtime but have no text of their own.
        case static_cast<int32_t>(NDIColorFormat::UYVY_BGRA):
        case 2:
        case 3:
            return "UYVY_BGRA";
        case static_cast<int32_t>(NDIColorFormat::Fastest):
            return "Fastest";
        default:
            return "[Unknown NDI Color Format]";
    }
}

const char* toString(NDIBandwidth bandwidth) {
    switch (bandwidth) {
        case NDIBandwidth::Lowest:
            return "Lowest";
        case NDIBandwidth::AudioOnly:
            return "AudioOnly";
        case NDIBandwidth::Highest:
            return "Highest";
    }
    // Reached by unnamed values such as 50. Without a default case, compilers can warn when a new
    // enumerator is left out of the switch.
    return "[Unknown NDI Bandwidth]";
}

const char* toString(NDIFourCC fourCC) {
    switch (fourCC) {
        case NDIFourCC::UYVY:
            return "UYVY";
        case NDIFourCC::UYVA:
            return "UYVA";
        case NDIFourCC::BGRA:
            return "BGRA";
        case NDIFourCC::BGRX:
            return "BGRX";
        case NDIFourCC::RGBA:
            return "RGBA";
        case NDIFourCC::RGBX:
            return "RGBX";
    }
    return "[Unknown NDI FourCC]";
}

const char* toString(NDIStreamType type) {
    switch (type) {
        case NDIStreamType::Main:
            return "Main";
        case NDIStreamType::Video:
            return "Video";
        case NDIStreamType::Audio:
            return "Audio";
    }
    return "[Unknown NDIStreamType]";
}

const char* toYesNo(bool value) {
    return value ? "yes" : "no";
}

bool isKnownFourCC(NDIFourCC fourCC) {
    switch (fourCC) {
        case NDIFourCC::UYVY:
        case NDIFourCC::UYVA:
        case NDIFourCC::BGRA:
        case NDIFourCC::BGRX:
        case NDIFourCC::RGBA:
        case NDIFourCC::RGBX:
            return true;
    }
    return false;
}

uint32_t getBytesPerPixel(NDIFourCC fourCC) {
    // Unknown codes also get 4, so check isKnownFourCC() first where that matters. A row of 1920
    // pixels takes 3840 bytes in UYVY and 7680 in BGRA.
    return fourCC == NDIFourCC::UYVY || fourCC == NDIFourCC::UYVA ? 2 : 4;
}
