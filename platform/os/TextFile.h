#pragma once

#include <cstdint>
#include <memory>
#include <string>

// A file written the way a log is: created or truncated when opened, shared with other
// processes, and appended to in whole pieces. A piece that cannot be written entirely (a
// full disk, a size limit) is cut off the file again, so the file holds whole pieces only
// and a later write starts where the last whole piece ended. Line ends are the platform's:
// each '\n' is written as CR LF on Windows.
namespace korvel::os {

class TextFile {
public:
    TextFile();
    ~TextFile();
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    // False when the file cannot be created or opened for writing, and when the name is not
    // a regular file (a FIFO, a pipe, a device): it is refused without blocking.
    bool open(const std::string& path);
    bool isOpen() const;
    void close();

    // All of `text`, or nothing: false with the system's error code in `error`.
    bool write(const std::string& text, int& error);

    // The system's text for an error code.
    static std::string describe(int error);

private:
    // The open file as the platform holds it; null while closed.
    struct Native;
    std::unique_ptr<Native> native;
    // Where the next piece goes: the end of the last whole piece.
    int64_t end = 0;
};

}  // namespace korvel::os
