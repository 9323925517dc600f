/*
 * Paints numbered test pictures and recovers from a received one its number, its send time and its
 * loss of quality. paint() writes the two words as rows of black and white squares and fills the
 * rest from pixel(); read() decodes the squares, and psnr() computes pixel() again for a given
 * number and compares the rows below the stamp. No sent picture has to be stored, but pixel() must
 * depend on nothing except its arguments and the alpha setting.
 */
#include "tests/vendor_runtime/StampedPicture.h"

#include <windows.h>

#include <cmath>

namespace korvel::test {

namespace {

// One word spans 32 * 16 = 512 pixels, so a picture must be at least that wide for read() to find
// every bit.
constexpr uint32_t Square = 16;
constexpr uint32_t Bits = 32;

// A triangle wave over 0..255 with a period of 512.
uint8_t ramp(uint32_t value) {
    // 255 and 256 both give 255, 300 gives 211 and 511 gives 0, so the wave has no jump where it
    // wraps.
    value %= 512;
    return static_cast<uint8_t>(value < 256 ? value : 511 - value);
}

uint8_t clamp(double value) {
    return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : std::lround(value));
}

}  // namespace

StampedPicture::StampedPicture(uint32_t width, uint32_t height, bool withAlpha)
    : pictureWidth(width), pictureHeight(height), alpha(withAlpha) {}

// The channels move at different speeds as `number` grows, so successive pictures differ
// throughout. Alpha stays within 64 to 191.
void StampedPicture::pixel(uint32_t number, uint32_t x, uint32_t y, uint8_t bgra[4]) const {
    bgra[0] = ramp(x + y + 6 * number);
    bgra[1] = ramp(2 * y + 2 * number);
    bgra[2] = ramp(x + 4 * number);
    bgra[3] = alpha ? static_cast<uint8_t>(64 + ramp(2 * x + y) / 2) : 255;
}

void StampedPicture::paint(uint32_t number, uint32_t sentAt, std::vector<uint8_t>* bgra) const {
    bgra->resize(size_t{pictureWidth} * pictureHeight * 4);
    for (uint32_t y = 0; y < pictureHeight; ++y) {
        uint8_t* row = bgra->data() + size_t{y} * pictureWidth * 4;
        for (uint32_t x = 0; x < pictureWidth; ++x) {
            uint8_t* out = row + size_t{x} * 4;
            if (y < StampRows && x < Bits * Square) {
                // Bit 0 is the leftmost square: number 5 paints squares 0 and 2 white.
                const uint32_t word = y < Square ? number : sentAt;
                const bool set = ((word >> (x / Square)) & 1) != 0;
                out[0] = out[1] = out[2] = set ? 255 : 0;
                out[3] = 255;
            } else {
                pixel(number, x, y, out);
            }
        }
    }
}

int StampedPicture::lumaAt(const uint8_t* texels, Layout layout, uint32_t x, uint32_t y) const {
    if (layout == Layout::UYVY) {
        // Two pixels share four bytes, U Y V Y; clearing the low bit of x finds the start of the
        // pair.
        const uint8_t* pair = texels + (size_t{y} * pictureWidth + (x & ~1u)) * 2;
        const int videoLuma = pair[(x & 1) != 0 ? 3 : 1];
        // Stretches video luma 16..235 to 0..255, so that both layouts meet the same thresholds:
        // 126 becomes 128.
        return (videoLuma - 16) * 255 / 219;
    }
    const uint8_t* p = texels + (size_t{y} * pictureWidth + x) * 4;
    // The green channel sits at byte 1 in both 4-byte layouts; the squares are grey.
    return p[1];
}

uint32_t StampedPicture::clockNow() {
    LARGE_INTEGER counter{};
    LARGE_INTEGER frequency{};
    ::QueryPerformanceCounter(&counter);
    ::QueryPerformanceFrequency(&frequency);
    // The unit is 10 microseconds. The value wraps after about 11.9 hours, so subtract two of them
    // as uint32_t.
    return static_cast<uint32_t>(static_cast<unsigned long long>(counter.QuadPart) * 100000ull /
                                 static_cast<unsigned long long>(frequency.QuadPart));
}

bool StampedPicture::read(const uint8_t* texels, Layout layout, uint32_t* number,
                          uint32_t* sentAt) const {
    uint32_t words[2] = {0, 0};
    for (uint32_t row = 0; row < 2; ++row) {
        for (uint32_t bit = 0; bit < Bits; ++bit) {
            // The square's middle, away from the edges the compression blurs.
            const int luma =
                lumaAt(texels, layout, bit * Square + Square / 2, row * Square + Square / 2);
            // Neither clearly black nor clearly white: the stamp is unreadable, and the outputs
            // are left untouched.
            if (luma > 64 && luma < 192) {
                return false;
            }
            words[row] |= (luma >= 192 ? 1u : 0u) << bit;
        }
    }
    *number = words[0];
    *sentAt = words[1];
    return true;
}

double StampedPicture::psnr(const uint8_t* texels, Layout layout, uint32_t number) const {
    double squared = 0;
    uint64_t samples = 0;
    for (uint32_t y = StampRows; y < pictureHeight; ++y) {
        for (uint32_t x = 0; x < pictureWidth; ++x) {
            uint8_t sent[4];
            pixel(number, x, y, sent);
            uint8_t got[4];
            if (layout == Layout::UYVY) {
                const uint8_t* pair = texels + (size_t{y} * pictureWidth + (x & ~1u)) * 2;
                // BT.709 video range to full-range RGB. Both pixels of a pair use the same U and
                // V, so the halved colour resolution counts as error.
                const double luma = 1.164383 * (pair[(x & 1) != 0 ? 3 : 1] - 16);
                const double u = pair[0] - 128;
                const double v = pair[2] - 128;
                got[2] = clamp(luma + 1.792741 * v);
                got[1] = clamp(luma - 0.213249 * u - 0.532909 * v);
                got[0] = clamp(luma + 2.112402 * u);
                got[3] = 255;
            } else {
                const uint8_t* p = texels + (size_t{y} * pictureWidth + x) * 4;
                const bool rgba = layout == Layout::RGBA;
                got[0] = p[rgba ? 2 : 0];
                got[1] = p[1];
                got[2] = p[rgba ? 0 : 2];
                got[3] = p[3];
            }
            // UYVY carries no alpha, so its made-up 255 is left out of the comparison.
            const int channels = alpha && layout != Layout::UYVY ? 4 : 3;
            for (int c = 0; c < channels; ++c) {
                const double difference = static_cast<double>(sent[c]) - got[c];
                squared += difference * difference;
            }
            samples += static_cast<uint64_t>(channels);
        }
    }
    // Needs at least one row below the stamp, as otherwise this divides zero by zero.
    const double meanSquared = squared / static_cast<double>(samples);
    // 99 stands for an exact match, where the ratio would be infinite. A mean squared error of
    // 65.025 gives 30 dB.
    return meanSquared == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / meanSquared);
}

}  // namespace korvel::test
