#include "platform/os/posix/WritableFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace korvel::os {

int openWritableFile(const std::string& path, int flags) {
    // Non-blocking: opening a FIFO for writing would otherwise wait for a reader for good.
    // Not truncated yet: only a regular file may lose its contents.
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | flags, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return -1;
    }
    struct stat status;
    int error = 0;
    if (::fstat(fd, &status) != 0) {
        error = errno;
    } else if (!S_ISREG(status.st_mode)) {
        error = EINVAL;
    } else {
        const int open = ::fcntl(fd, F_GETFL);
        if (open < 0 || ::fcntl(fd, F_SETFL, open & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
            error = errno;
        }
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace korvel::os
