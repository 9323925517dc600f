/*
 * Makes the set of paths that are not regular files and, for the FIFO case that wants one, the
 * reader that tells whether anything was written.
 */
#include "tests/support/NonRegularFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace korvel::test {

std::vector<NonRegularFile> nonRegularFiles(const TempDir& dir, const std::string& name) {
    const std::string fifo = dir.file(name);
    if (mkfifo(fifo.c_str(), 0600) != 0) {
        throw std::runtime_error("cannot make the FIFO " + fifo);
    }
    return {
        {"FIFO nobody reads", fifo, false},
        {"FIFO with a reader", fifo, true},
        {"character device", "/dev/null", false},
    };
}

FifoReader::FifoReader(const NonRegularFile& file) {
    if (file.read) {
        // Without O_NONBLOCK the open would wait for a writer.
        descriptor = ::open(file.path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0) {
            throw std::runtime_error("cannot open a reader of " + file.path);
        }
    }
}

FifoReader::~FifoReader() {
    if (descriptor >= 0) {
        ::close(descriptor);
    }
}

bool FifoReader::receivedNothing() const {
    char byte = 0;
    // A read gives 0 when no writer has the FIFO open and -1 when one has but wrote nothing; both
    // count as nothing.
    return descriptor < 0 || ::read(descriptor, &byte, 1) <= 0;
}

}  // namespace korvel::test
