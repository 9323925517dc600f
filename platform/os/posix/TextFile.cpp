#include "platform/os/TextFile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/posix/WritableFile.h"

namespace korvel::os {

struct TextFile::Native {
    int descriptor;
};

TextFile::TextFile() = default;

TextFile::~TextFile() {
    close();
}

bool TextFile::open(const std::string& path) {
    close();
    const int fd = openWritableFile(path, 0);
    if (fd < 0) {
        return false;
    }
    native = std::make_unique<Native>(Native{fd});
    end = 0;
    return true;
}

bool TextFile::isOpen() const {
    return native != nullptr;
}

void TextFile::close() {
    if (native) {
        ::close(native->descriptor);
        native.reset();
    }
}

bool TextFile::write(const std::string& text, int& error) {
    if (!native) {
        error = EBADF;
        return false;
    }
    const int descriptor = native->descriptor;
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(descriptor, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            error = written < 0 ? errno : ENOSPC;
            if (done > 0) {
                // Cut the torn piece off again. Should that fail too, the next piece still
                // starts where the last whole one ended and overwrites the torn rest.
                const bool cut = ftruncate(descriptor, static_cast<off_t>(end)) == 0;
                static_cast<void>(cut);
                // ftruncate leaves the file position alone. With end at 100 and 30 torn bytes it
                // would stay at 130, and the next piece would follow a gap of zeros.
                lseek(descriptor, static_cast<off_t>(end), SEEK_SET);
            }
            return false;
        }
        done += static_cast<size_t>(written);
    }
    end += static_cast<int64_t>(done);
    return true;
}

std::string TextFile::describe(int error) {
    return std::strerror(error);
}

}  // namespace korvel::os
