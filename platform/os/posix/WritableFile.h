#pragma once

#include <string>

namespace korvel::os {

// Creates or truncates `path` for writing and returns its descriptor, or -1 with errno set.
// Only a regular file is taken: a FIFO, a device or a socket at the name is refused
// (EINVAL) without blocking in open() and without being truncated or written. `flags` adds
// open flags such as O_NOFOLLOW.
int openWritableFile(const std::string& path, int flags);

}  // namespace korvel::os
