#pragma once

#include <string>

// A shared library's file before it is loaded: where the system's library search finds it,
// and whether its headers describe a whole file. The system's loader maps a file as its
// headers describe it, so a file cut short (a half-finished copy) ends the process with a bus
// error inside the loader; such a file is refused here instead.
namespace korvel::os {

class LibraryFile {
public:
    // True for a path from the root (Linux "/..."; Windows "X:\..." or "\\server\..."). A
    // relative path would be read against the working folder, which is never searched.
    static bool isFullPath(const std::string& path);
    // True when something exists at `path` (a file, a folder or another kind).
    static bool exists(const std::string& path);
    // Empty when `path` is a regular file whose headers (ELF, or PE on Windows) lie within it
    // and all the parts they name too; otherwise why not, as a phrase that follows the file's
    // name ("is cut short: ...").
    static std::string problem(const std::string& path);
    // The full path at which the system's library search finds `fileName`, never in the
    // working folder; empty when it finds none. Linux: the full folders of LD_LIBRARY_PATH,
    // the libraries the loader's cache lists (ldconfig), then the loader's own folders and
    // korvel_NDI's folder; Windows: the program's folder, then the system folder.
    static std::string findInSystemSearch(const std::string& fileName);
};

}  // namespace korvel::os
