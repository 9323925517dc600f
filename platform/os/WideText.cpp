/*
 * Converts between UTF-8 and wide text one code point at a time, for 16-bit and wider wchar_t
 * alike. Each direction decodes a character, puts U+FFFD in place of anything malformed, and
 * passes the code to an append helper that encodes it without checking it again. Bad input
 * therefore does not stop a conversion, and the text after it is still converted.
 */
#include "platform/os/WideText.h"

#include <cstdint>

namespace korvel::os {

namespace {

constexpr uint32_t Replacement = 0xFFFD;

void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

void appendWide(std::wstring& out, uint32_t code) {
    // A 16-bit wchar_t needs a surrogate pair here: U+1F600 less 0x10000 is 0xF600, giving 0xD83D
    // and 0xDE00.
    if (sizeof(wchar_t) == 2 && code >= 0x10000) {
        code -= 0x10000;
        out += static_cast<wchar_t>(0xD800 | (code >> 10));
        out += static_cast<wchar_t>(0xDC00 | (code & 0x3FF));
    } else {
        out += static_cast<wchar_t>(code);
    }
}

bool isHighSurrogate(uint32_t code) {
    return code >= 0xD800 && code <= 0xDBFF;
}

bool isLowSurrogate(uint32_t code) {
    return code >= 0xDC00 && code <= 0xDFFF;
}

}  // namespace

std::string WideText::toUtf8(const wchar_t* text) {
    std::string out;
    for (const wchar_t* at = text; at != nullptr && *at != 0; ++at) {
        uint32_t code = static_cast<uint32_t>(*at);
        // Reading at[1] stays in bounds: *at is not the terminator, so at[1] is at worst, and zero
        // is no low surrogate.
        if (isHighSurrogate(code) && isLowSurrogate(static_cast<uint32_t>(at[1]))) {
            code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(at[1]) - 0xDC00);
            ++at;
        } else if (isHighSurrogate(code) || isLowSurrogate(code) || code > 0x10FFFF) {
            code = Replacement;
        }
        appendUtf8(out, code);
    }
    return out;
}

std::wstring WideText::fromUtf8(const std::string& text) {
    std::wstring out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t at = 0; at < size;) {
        const unsigned char lead = bytes[at];
        size_t length = 0;
        uint32_t code = 0;
        // The smallest code this length may carry: 0xC0 0x80 decodes to 0, below 0x80, and is
        // rejected.
        uint32_t least = 0;
        if (lead < 0x80) {
            length = 1;
            code = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            code = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            code = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            code = lead & 0x07;
            least = 0x10000;
        }
        // Length is still 0 for a stray continuation byte or a lead from 0xF8 up. A sequence cut
        // off by the end fails here, before its absent bytes are read.
        bool valid = length > 0 && at + length <= size;
        for (size_t i = 1; valid && i < length; ++i) {
            valid = (bytes[at + i] & 0xC0) == 0x80;
            code = (code << 6) | (bytes[at + i] & 0x3F);
        }
        // Overlong forms, surrogates and values beyond Unicode are not characters.
        if (valid && (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) {
            valid = false;
        }
        if (!valid) {
            appendWide(out, Replacement);
            // Skips one byte, not the whole length, so a good character after a broken lead
            // survives: 0xC3 0x41 gives U+FFFD, then "A".
            ++at;
            continue;
        }
        appendWide(out, code);
        at += length;
    }
    return out;
}

}  // namespace korvel::os
