#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::test {

// A fresh folder for one test under the build's test-tmp folder (or /tmp),
// removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return folder; }
    std::string file(const std::string& name) const { return folder + "/" + name; }

private:
    std::string folder;
};

// The whole content of the file at `path`; empty when it cannot be read.
std::vector<uint8_t> readBytes(const std::string& path);

}  // namespace korvel::test
