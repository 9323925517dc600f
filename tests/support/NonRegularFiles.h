#pragma once

#include <string>
#include <vector>

#include "tests/support/TempDir.h"

namespace korvel::test {

// Names that are no regular file, for code that must refuse them without blocking (Linux):
// a FIFO nobody reads (open() for writing would wait for good), the same FIFO with a
// reader (it would take the bytes), and a character device.
struct NonRegularFile {
    const char* what;
    std::string path;
    // Whether a reader of the FIFO is open while the case runs (see FifoReader).
    bool read;
};

// Makes the FIFO `name` in `dir`; the cases, in the order above.
std::vector<NonRegularFile> nonRegularFiles(const TempDir& dir, const std::string& name);

// Opens a non-blocking reader of the case's FIFO when the case has one, and closes it again.
class FifoReader {
public:
    explicit FifoReader(const NonRegularFile& file);
    ~FifoReader();
    FifoReader(const FifoReader&) = delete;
    FifoReader& operator=(const FifoReader&) = delete;

    bool isOpen() const { return descriptor >= 0; }
    // True when nothing was written into the FIFO (or there is no reader).
    bool receivedNothing() const;

private:
    int descriptor = -1;
};

}  // namespace korvel::test
