#pragma once

// Finds an NDI runtime library and binds the functions korvel_NDI calls from it.

#include <string>
#include <vector>

#include "ndi/core/NDIRuntimeFunctions.h"
#include "platform/os/SharedLibrary.h"

class NDIRuntimeLoader {
public:
    struct Runtime {
        korvel::os::SharedLibrary library;
        NDIRuntimeFunctions functions;
        std::string path;  // as it was loaded
    };

    // A place to look: what names it, and the file there (empty when the place is not set).
    struct Place {
        std::string what;
        std::string path;
    };

    // In this order: the file KORVEL_NDI_RUNTIME names; the vendor's runtime in the folders
    // its installation names, newest version first; the vendor's runtime through the
    // system's library search; the bundled runtime beside korvel_NDI's own file.
    static std::vector<Place> places();

    // Tries each place in order, logging each attempt and its result at debug level, and
    // keeps the first library that has every function of the table. False when none has.
    static bool load(Runtime* runtime);

    // Binds every function of the table from `library`. False when any is missing; the
    // names it lacks are then in `missing`.
    static bool bindFunctions(const korvel::os::SharedLibrary& library,
                              NDIRuntimeFunctions* functions, std::vector<std::string>* missing);
};
