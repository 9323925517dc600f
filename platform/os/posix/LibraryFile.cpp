#include "platform/os/LibraryFile.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace korvel::os {

namespace {

// A descriptor closed when it goes.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd(fd) {}
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd; }

private:
    int fd;
};

bool readAt(int fd, uint64_t offset, void* buffer, size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got <= 0) {
            return false;
        }
        bytes += got;
        offset += static_cast<uint64_t>(got);
        size -= static_cast<size_t>(got);
    }
    return true;
}

// True when [offset, offset + count * size) lies within a file of `fileSize` bytes; `end` is
// then that range's end. Computed without overflow.
bool within(uint64_t offset, uint64_t count, uint64_t size, uint64_t fileSize, uint64_t* end) {
    if (size != 0 && count > (UINT64_MAX - offset) / size) {
        return false;
    }
    *end = offset + count * size;
    return *end <= fileSize;
}

std::string cutShort(uint64_t needed, uint64_t fileSize) {
    return "is cut short: its headers need " + std::to_string(needed) + " bytes, the file has " +
           std::to_string(fileSize);
}

std::string checkElf(int fd, uint64_t fileSize) {
    unsigned char ident[EI_NIDENT] = {};
    if (fileSize < sizeof ident || !readAt(fd, 0, ident, sizeof ident) ||
        std::memcmp(ident, ELFMAG, SELFMAG) != 0) {
        return "is not a shared library (no ELF header)";
    }
    if (ident[EI_CLASS] != ELFCLASS64) {
        return "is not a 64-bit library";
    }
    Elf64_Ehdr header{};
    if (fileSize < sizeof header) {
        return cutShort(sizeof header, fileSize);
    }
    if (!readAt(fd, 0, &header, sizeof header)) {
        return "cannot be read";
    }
    uint64_t end = 0;
    if (header.e_phnum > 0) {
        if (header.e_phentsize != sizeof(Elf64_Phdr)) {
            return "has program headers of an unknown size";
        }
        if (!within(header.e_phoff, header.e_phnum, sizeof(Elf64_Phdr), fileSize, &end)) {
            return cutShort(end, fileSize);
        }
        std::vector<Elf64_Phdr> segments(header.e_phnum);
        if (!readAt(fd, header.e_phoff, segments.data(), segments.size() * sizeof(Elf64_Phdr))) {
            return "cannot be read";
        }
        for (const Elf64_Phdr& segment : segments) {
            if (!within(segment.p_offset, 1, segment.p_filesz, fileSize, &end)) {
                return cutShort(end, fileSize);
            }
        }
    }
    if (header.e_shoff != 0) {
        if (header.e_shentsize != sizeof(Elf64_Shdr)) {
            return "has section headers of an unknown size";
        }
        uint64_t count = header.e_shnum;
        if (count == 0) {
            // Many sections: the first header holds their count.
            Elf64_Shdr first{};
            if (!within(header.e_shoff, 1, sizeof first, fileSize, &end)) {
                return cutShort(end, fileSize);
            }
            if (!readAt(fd, header.e_shoff, &first, sizeof first)) {
                return "cannot be read";
            }
            count = first.sh_size;
        }
        if (!within(header.e_shoff, count, sizeof(Elf64_Shdr), fileSize, &end)) {
            return cutShort(end, fileSize);
        }
        std::vector<Elf64_Shdr> sections(count);
        if (!readAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Elf64_Shdr))) {
            return "cannot be read";
        }
        for (const Elf64_Shdr& section : sections) {
            if (section.sh_type != SHT_NOBITS &&
                !within(section.sh_offset, 1, section.sh_size, fileSize, &end)) {
                return cutShort(end, fileSize);
            }
        }
    }
    return {};
}

bool isRegularFile(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

void addFolder(std::vector<std::string>* folders, const std::string& folder) {
    // The loader reads an empty or relative entry against the working folder.
    if (!folder.empty() && folder[0] == '/') {
        folders->push_back(folder);
    }
}

// The libraries the loader's cache (/etc/ld.so.cache, written by ldconfig) lists under
// `fileName` for this architecture, in the cache's order.
std::vector<std::string> cachedLibraries(const std::string& fileName) {
    std::vector<std::string> found;
    Descriptor fd(::open("/etc/ld.so.cache", O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size <= 0 || status.st_size > (64 << 20)) {
        return found;
    }
    std::vector<char> cache(static_cast<size_t>(status.st_size));
    if (!readAt(fd.get(), 0, cache.data(), cache.size())) {
        return found;
    }
    // The current format, possibly after the old one, which then comes first.
    static const char OldMagic[] = "ld.so-1.7.0";
    static const char NewMagic[] = "glibc-ld.so.cache1.1";
    size_t start = 0;
    if (cache.size() >= sizeof OldMagic - 1 + 4 &&
        std::memcmp(cache.data(), OldMagic, sizeof OldMagic - 1) == 0) {
        uint32_t oldCount = 0;
        std::memcpy(&oldCount, cache.data() + sizeof OldMagic - 1, sizeof oldCount);
        start = sizeof OldMagic - 1 + 4 + static_cast<size_t>(oldCount) * 12;
        start = (start + 7) & ~static_cast<size_t>(7);
    }
    struct NewHeader {
        char magic[sizeof NewMagic - 1];
        uint32_t count;
        uint32_t stringBytes;
        uint8_t flags;
        uint8_t padding[3];
        uint32_t extension;
        uint32_t unused[3];
    };
    struct NewEntry {
        int32_t flags;
        uint32_t key;
        uint32_t value;
        uint32_t osVersion;
        uint64_t hardwareCapabilities;
    };
    NewHeader header{};
    if (start > cache.size() || cache.size() - start < sizeof header) {
        return found;
    }
    std::memcpy(&header, cache.data() + start, sizeof header);
    if (std::memcmp(header.magic, NewMagic, sizeof header.magic) != 0 ||
        header.count > (cache.size() - start - sizeof header) / sizeof(NewEntry)) {
        return found;
    }
    // Offsets count from the header; a text must end within the file.
    const auto text = [&](uint32_t offset) -> const char* {
        const size_t at = start + offset;
        if (at >= cache.size() ||
            std::memchr(cache.data() + at, '\0', cache.size() - at) == nullptr) {
            return nullptr;
        }
        return cache.data() + at;
    };
    constexpr int32_t ElfLibc6 = 0x0003;
#if defined(__x86_64__)
    constexpr int32_t Architecture = 0x0300;
#elif defined(__aarch64__)
    constexpr int32_t Architecture = 0x0a00;
#else
    constexpr int32_t Architecture = -1;
#endif
    for (uint32_t index = 0; index < header.count; ++index) {
        NewEntry entry{};
        std::memcpy(&entry, cache.data() + start + sizeof header + index * sizeof entry,
                    sizeof entry);
        if ((entry.flags & 0xff) != ElfLibc6 ||
            (Architecture >= 0 && (entry.flags & 0xff00) != Architecture)) {
            continue;
        }
        const char* key = text(entry.key);
        const char* value = text(entry.value);
        if (key != nullptr && value != nullptr && fileName == key && value[0] == '/') {
            found.emplace_back(value);
        }
    }
    return found;
}

// The folders the loader itself searches for a library that the object holding this code
// opens by name: LD_LIBRARY_PATH as the process started with, the object's RUNPATH, the
// system's folders.
std::vector<std::string> loaderFolders() {
    std::vector<std::string> folders;
    Dl_info info{};
    link_map* object = nullptr;
    static const int inThisObject = 0;
    if (dladdr1(&inThisObject, &info, reinterpret_cast<void**>(&object), RTLD_DL_LINKMAP) == 0 ||
        object == nullptr) {
        return folders;
    }
    // glibc's handles are the objects' link maps.
    void* handle = object;
    Dl_serinfo size{};
    if (dlinfo(handle, RTLD_DI_SERINFOSIZE, &size) == 0 && size.dls_size >= sizeof(Dl_serinfo)) {
        std::vector<std::max_align_t> storage(size.dls_size / sizeof(std::max_align_t) + 1);
        auto* list = reinterpret_cast<Dl_serinfo*>(storage.data());
        *list = size;
        if (dlinfo(handle, RTLD_DI_SERINFO, list) == 0) {
            for (unsigned int index = 0; index < list->dls_cnt; ++index) {
                if (list->dls_serpath[index].dls_name != nullptr) {
                    addFolder(&folders, list->dls_serpath[index].dls_name);
                }
            }
        }
    }
    return folders;
}

}  // namespace

bool LibraryFile::isFullPath(const std::string& path) {
    return !path.empty() && path[0] == '/';
}

bool LibraryFile::exists(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::string LibraryFile::problem(const std::string& path) {
    // Not blocking: a FIFO at the name would wait for a writer.
    Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        return std::string("cannot be opened: ") + std::strerror(errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return "cannot be read";
    }
    if (!S_ISREG(status.st_mode)) {
        return "is not a regular file";
    }
    return checkElf(fd.get(), static_cast<uint64_t>(status.st_size));
}

std::string LibraryFile::findInSystemSearch(const std::string& fileName) {
    if (fileName.empty() || fileName.find('/') != std::string::npos) {
        return {};
    }
    std::vector<std::string> candidates;
    const char* libraryPath = std::getenv("LD_LIBRARY_PATH");
    if (libraryPath != nullptr) {
        std::vector<std::string> folders;
        std::string entry;
        for (const char* c = libraryPath;; ++c) {
            if (*c == ':' || *c == ';' || *c == '\0') {
                addFolder(&folders, entry);
                entry.clear();
                if (*c == '\0') {
                    break;
                }
            } else {
                entry += *c;
            }
        }
        for (const std::string& folder : folders) {
            candidates.push_back(folder + "/" + fileName);
        }
    }
    for (const std::string& library : cachedLibraries(fileName)) {
        candidates.push_back(library);
    }
    for (const std::string& folder : loaderFolders()) {
        candidates.push_back(folder + "/" + fileName);
    }
    for (const std::string& candidate : candidates) {
        if (isRegularFile(candidate)) {
            return candidate;
        }
    }
    return {};
}

}  // namespace korvel::os
