#pragma once

// A moving picture for a lossy path: smooth colour ramps that move from frame to frame, with
// two rows of black and white squares at the top that carry the frame's number and the time it
// was sent (large enough to survive the vendor's compression). A received texture is read back
// in any of the layouts the texture events hand out, and compared with the picture sent.

#include <cstdint>
#include <vector>

namespace korvel::test {

class StampedPicture {
public:
    // How the received texels are laid out: 4 bytes per pixel, or UYVY (2 pixels per texel).
    enum class Layout { BGRA, RGBA, UYVY };

    // `withAlpha`: the alpha channel varies too (BGRA); otherwise it is 255 (BGRX).
    StampedPicture(uint32_t width, uint32_t height, bool withAlpha = false);

    uint32_t width() const { return pictureWidth; }
    uint32_t height() const { return pictureHeight; }

    // BGRA pixels of frame `number`, sent at `sentAt` (any 32-bit clock), packed rows.
    void paint(uint32_t number, uint32_t sentAt, std::vector<uint8_t>* bgra) const;

    // The number and send time a received texture carries; false when a square is unclear.
    bool read(const uint8_t* texels, Layout layout, uint32_t* number, uint32_t* sentAt) const;

    // Peak signal-to-noise ratio in dB of a received texture against frame `number`, over
    // the colour channels (and alpha, for a picture with alpha received as 4 bytes per pixel)
    // of everything below the squares. UYVY is compared in BT.709 video range.
    double psnr(const uint8_t* texels, Layout layout, uint32_t number) const;

    // The clock a sender stamps: 10 us units of the performance counter, which every process of
    // the machine shares (a received stamp subtracted from it gives the latency).
    static uint32_t clockNow();

    // The number of pixel rows the squares take.
    static constexpr uint32_t StampRows = 2 * 16;

private:
    void pixel(uint32_t number, uint32_t x, uint32_t y, uint8_t bgra[4]) const;
    // The luma (0..255, full range) at a pixel of a received texture.
    int lumaAt(const uint8_t* texels, Layout layout, uint32_t x, uint32_t y) const;

    uint32_t pictureWidth;
    uint32_t pictureHeight;
    bool alpha;
};

}  // namespace korvel::test
