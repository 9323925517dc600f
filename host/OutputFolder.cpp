/*
 * Claims a result folder with a lock on its descriptor, then deletes the known result files. The
 * lock comes first, so a refused run cannot delete the files of the one holding it.
 */
#include "host/OutputFolder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace host {

namespace {

// Everything a command of korvel_host writes into the folder.
const char* const ResultFiles[] = {"frame.png", "audio.wav", "summary.txt",
                                   "xvfb.log",  "pulse.log", "Pantoga_AudioCapture.wav"};

}  // namespace

OutputFolder::~OutputFolder() {
    // Closing the descriptor releases the lock; -1 means none is held.
    if (descriptor >= 0) {
        close(descriptor);
    }
}

bool OutputFolder::open(const std::string& folder, std::string& error) {
    std::error_code failed;
    // A failure here is not tested directly: opening the path below then fails and supplies the
    // message.
    std::filesystem::create_directories(folder, failed);
    absolute = std::filesystem::absolute(folder, failed).lexically_normal().string();
    descriptor = ::open(absolute.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) {
        error = "cannot use the output folder " + folder + ": " + std::strerror(errno);
        return false;
    }
    // Held until the process ends, whichever way it ends.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        error = errno == EWOULDBLOCK
                    ? "the output folder " + folder + " is in use by another korvel_host run"
                    : "cannot lock the output folder " + folder + ": " + std::strerror(errno);
        close(descriptor);
        // Keeps the destructor from closing the same number twice.
        descriptor = -1;
        return false;
    }
    for (const char* name : ResultFiles) {
        // Works relative to the locked descriptor; ENOENT just means there was no earlier file.
        if (unlinkat(descriptor, name, 0) != 0 && errno != ENOENT) {
            error = "cannot remove the earlier " + file(name) + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

std::string OutputFolder::file(const std::string& name) const {
    return absolute + "/" + name;
}

}  // namespace host
