#include "platform/os/SharedLibrary.h"

#include "platform/os/LibraryFile.h"

#include <dlfcn.h>
#include <link.h>

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <utility>

namespace korvel::os {

SharedLibrary::~SharedLibrary() {
    close();
}

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept
    : handle(std::exchange(other.handle, nullptr)), path(std::move(other.path)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    // Without this check a self-move would close the library and lose its handle.
    if (this != &other) {
        close();
        handle = std::exchange(other.handle, nullptr);
        path = std::move(other.path);
    }
    return *this;
}

bool SharedLibrary::open(const std::string& file, std::string* error) {
    close();
    // A name without a folder would go through the loader's search, which may read the
    // working folder (an empty entry of LD_LIBRARY_PATH).
    std::string problem =
        LibraryFile::isFullPath(file) ? LibraryFile::problem(file) : "is not a full path";
    if (!problem.empty()) {
        if (error != nullptr) {
            *error = std::move(problem);
        }
        return false;
    }
    // Local binding: the runtime's names must not take the place of anyone else's.
    handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        if (error != nullptr) {
            *error = why != nullptr ? why : "unknown error";
        }
        return false;
    }
    path = file;
    return true;
}

void* SharedLibrary::symbol(const char* name) const {
    return handle != nullptr ? dlsym(handle, name) : nullptr;
}

void SharedLibrary::keepLoaded() {
    if (handle != nullptr) {
        // Marks the loaded library as never to be unloaded; the extra reference goes at once.
        void* pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        if (pinned != nullptr) {
            dlclose(pinned);
        }
    }
}

void SharedLibrary::close() {
    if (handle != nullptr) {
        dlclose(handle);
        handle = nullptr;
    }
    path.clear();
}

std::string SharedLibrary::folderOf(const void* address) {
    Dl_info info{};
    link_map* map = nullptr;
    // The link map names the main program with an empty string, which the branches below tell
    // apart from libraries. An address in no loaded object gives an empty folder.
    if (dladdr1(address, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
        map == nullptr || map->l_name == nullptr) {
        return {};
    }
    std::string file;
    if (map->l_name[0] == '\0') {
        // The program itself.
        char exe[PATH_MAX + 1] = {};
        // readlink adds no terminating zero; the length it returns marks the end of the name.
        const ssize_t length = readlink("/proc/self/exe", exe, PATH_MAX);
        if (length <= 0) {
            return {};
        }
        file.assign(exe, static_cast<size_t>(length));
    } else if (map->l_name[0] == '/') {
        file = map->l_name;
    } else {
        // Loaded by a relative path: read against the working folder of now.
        char absolute[PATH_MAX + 1] = {};
        if (realpath(map->l_name, absolute) == nullptr) {
            return {};
        }
        file = absolute;
    }
    const size_t slash = file.rfind('/');
    // "/app/lib/x.so" gives "/app/lib". For "/x.so" the cut would leave nothing, so the root is
    // returned by name.
    return slash == 0 ? std::string("/") : file.substr(0, slash);
}

const char* SharedLibrary::separator() {
    return "/";
}

}  // namespace korvel::os
