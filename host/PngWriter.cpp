/*
 * Converts BGRA pixels to RGB one row at a time and writes them to a PNG file through libpng. The
 * file and the row buffer belong to writeBgra and are only lent to writeImage, so an error jump
 * inside libpng leaves writeImage nothing to release but the libpng structs.
 */
#include "host/PngWriter.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace host {

namespace {

// Only plain locals here: libpng reports errors by longjmp, which would skip
// the destructors of C++ objects.
bool writeImage(FILE* file, const uint8_t* pixels, uint32_t width, uint32_t height, uint8_t* row) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // info is also null when png could not be created, so this one test covers both failures.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    // An error in a libpng call below resumes here with a non-zero value.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < height; ++y) {
        // Widening y first keeps the offset out of 32-bit arithmetic: row 30000 of a
        // 40000-pixel-wide image starts at byte 4,800,000,000.
        const uint8_t* src = pixels + size_t(y) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            // Blue and red swap places and the fourth byte is dropped: 10, 20, 30, 255 becomes 30,
            // 20, 10.
            row[x * 3 + 0] = src[x * 4 + 2];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 0];
        }
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool PngWriter::writeBgra(const std::string& path, const uint8_t* pixels, uint32_t width,
                          uint32_t height, std::string& error) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) {
        error = "cannot write " + path;
        return false;
    }
    std::vector<uint8_t> row(size_t(width) * 3);
    if (!writeImage(file.get(), pixels, width, height, row.data())) {
        error = "libpng failed writing " + path;
        return false;
    }
    return true;
}

}  // namespace host
