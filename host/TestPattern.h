#pragma once

#include <cstdint>
#include <vector>

namespace host {

// A moving BGRA test pattern whose first pixel carries the frame number, so a
// receiver can tell which frame it got and check every other pixel against it.
class TestPattern {
public:
    TestPattern(uint32_t width, uint32_t height) : width(width), height(height) {}

    void fill(uint32_t frame, std::vector<uint8_t>& pixels) const;

    // The frame number a received texture claims, and the count of its pixels
    // that differ from that frame's pattern.
    uint32_t frameOf(const uint8_t* texels) const;
    uint64_t mismatches(const uint8_t* texels, uint32_t frame) const;

private:
    void pixel(uint32_t frame, uint32_t x, uint32_t y, uint8_t* out) const;

    uint32_t width;
    uint32_t height;
};

}  // namespace host
