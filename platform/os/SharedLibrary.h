#pragma once

#include <string>

// A shared library loaded at run time, with its functions looked up by name. Closed when
// the object goes, unless it was told to stay loaded.
namespace korvel::os {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(SharedLibrary&& other) noexcept;
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads the file at the full path `path`; the libraries it needs are looked for in its own
    // folder, then the system's, never in the working folder. A relative path is refused, and
    // so is a file that LibraryFile::problem finds fault with, before the system's loader
    // sees it. False, with the reason in `error`, when it cannot be loaded.
    bool open(const std::string& path, std::string* error);
    bool isOpen() const { return handle != nullptr; }
    // The address of the exported function `name`, or null.
    void* symbol(const char* name) const;
    // The library stays in memory for the rest of the process, also after close: threads it
    // started may outlive its user, and a library may not be unloaded from within another
    // library's unloading.
    void keepLoaded();
    void close();

    // The absolute folder of the loaded file (library or program) that contains `address`,
    // without a trailing separator; empty when it cannot be told.
    static std::string folderOf(const void* address);
    // The separator between a folder and a file name.
    static const char* separator();

private:
    void* handle = nullptr;
    std::string path;
};

}  // namespace korvel::os
