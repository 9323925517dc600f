#include "tests/support/TempDir.h"

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace korvel::test {

// The build's test-tmp folder when the harness names one, otherwise the
// temporary folder of the Wine prefix; a name no other test process uses.
TempDir::TempDir() {
    const char* root = std::getenv("KORVEL_TEST_TMP");
    const std::filesystem::path base =
        (root && *root) ? std::filesystem::path(root) : std::filesystem::temp_directory_path();
    std::filesystem::create_directories(base);
    const unsigned long long seed =
        (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
        static_cast<unsigned long long>(::GetTickCount64());
    for (unsigned attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate = base / ("korvel-" + std::to_string(seed + attempt));
        if (std::filesystem::create_directory(candidate)) {
            folder = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder under " + base.string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace korvel::test
