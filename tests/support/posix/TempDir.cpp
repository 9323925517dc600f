/*
 * Makes a new folder for each object and deletes it with its contents at the end; also reads whole
 * files as bytes.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvel::test {

TempDir::TempDir() {
    const char* root = std::getenv("KORVEL_TEST_TMP");
    std::string base = (root && *root) ? root : "/tmp";
    std::filesystem::create_directories(base);
    std::string pattern = base + "/korvel-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own buffer.
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot create a temporary folder under " + base);
    }
    folder = pattern;
}

TempDir::~TempDir() {
    // With an error code remove_all does not throw for a file it cannot delete, which would end
    // the program in a destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just like an empty file.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvel::test
