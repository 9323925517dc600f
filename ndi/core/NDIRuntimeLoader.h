#pragma once

// Finds an NDI runtime library and binds the functions korvel_NDI calls from it.

#include <string>
#include <vector>

#include "ndi/core/NDIRuntimeFunctions.h"
#include "platform/os/SharedLibrary.h"

class NDIRuntimeLoader {
public:
    // A runtime library that was found and not used.
    struct PassedOver {
        std::string what;     // the place that named it
        std::string path;     // the file
        std::string version;  // its version text; empty when it has none or was not loaded
        std::string reason;  // why, as a phrase after "it": "lacks NDIlib_...", "is cut short: ..."
        std::string advice;  // what to do about it, for the user
    };

    struct Runtime {
        korvel::os::SharedLibrary library;
        NDIRuntimeFunctions functions;
        std::string path;  // as it was loaded
        // In the order tried; kept also when no runtime was bound.
        std::vector<PassedOver> passedOver;
    };

    // A place to look: what names it, and the full path of the file there (empty when the
    // place is not set, or the system's search finds nothing). `refusal` says why a value
    // that is set cannot be used (a relative path: the working folder is never searched).
    struct Place {
        std::string what;
        std::string path;
        std::string refusal;
    };

    // In this order: the file KORVEL_NDI_RUNTIME names; the vendor's runtime in the folders
    // its installation names, newest version first; the vendor's runtime through the
    // system's library search (each file name once); the bundled runtime beside korvel_NDI's
    // own file.
    static std::vector<Place> places();

    // Tries each place in order, logging each attempt and its result at debug level (a
    // runtime passed over, and a refused place, at warning level), and keeps the first
    // library that has every function the plug-ins need. A file reached twice is tried once.
    // False when none has; `runtime->passedOver` then still says what was found.
    static bool load(Runtime* runtime);

    // Binds every function of the table from `library`. False when any required one is
    // missing; the names it lacks are then in `missing`. Optional functions may stay null.
    static bool bindFunctions(const korvel::os::SharedLibrary& library,
                              NDIRuntimeFunctions* functions, std::vector<std::string>* missing);
};
