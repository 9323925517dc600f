#pragma once

#include <cstdint>
#include <vector>

// BGRX pixels (X = 0) in which every pixel of a row differs from its neighbours; `seed`
// changes all of them.
std::vector<uint8_t> testPicture(int width, int height, uint8_t seed);
