/*
 * Goes through a fixed list of candidate libraries and keeps the first one that loads and has
 * every function of the table. load() takes the list from places() and hands each opened library
 * to bindFunctions(). An empty path, a file that cannot be opened or a missing function moves the
 * search on to the next place. The caller's runtime is written only after a complete bind, so a
 * false result leaves it as it was.
 */
#include "ndi/core/NDIRuntimeLoader.h"

#include "logging/Log.h"
#include "ndi/core/NDIRuntimeNames.h"
#include "platform/os/Environment.h"

namespace {

constexpr const char* Tag = "korvel NDI";

std::string variable(const char* name) {
    return korvel::os::Environment::get(name);
}

// An empty text marks the first name, so the names a and b give "a, b" without a leading comma.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += text.empty() ? name : ", " + name;
    }
    return text;
}

// Any function of korvel_NDI: its address tells which file the plug-in was loaded from.
void ownFunction() {}

}  // namespace

std::vector<NDIRuntimeLoader::Place> NDIRuntimeLoader::places() {
    const std::string separator = korvel::os::SharedLibrary::separator();
    std::vector<Place> result;
    result.push_back(
        {NDIRuntimeNames::OverrideVariable, variable(NDIRuntimeNames::OverrideVariable)});
    for (const auto& installed : NDIRuntimeNames::Installed) {
        // An unset folder must give an empty path, which load() skips; the separator and file name
        // alone would point somewhere else.
        const std::string folder = variable(installed.folderVariable);
        result.push_back({installed.folderVariable,
                          folder.empty() ? "" : folder + separator + installed.fileName});
    }
    // A bare name leaves the location to the system. With two installed entries the whole list has
    // six places: 1 + 2 + 2 + 1.
    for (const auto& installed : NDIRuntimeNames::Installed) {
        result.push_back({"system library search", installed.fileName});
    }
    const std::string own =
        korvel::os::SharedLibrary::folderOf(reinterpret_cast<const void*>(&ownFunction));
    result.push_back({"bundled, beside korvel_NDI",
                      own.empty() ? "" : own + separator + NDIRuntimeNames::BundledFileName});
    return result;
}

bool NDIRuntimeLoader::bindFunctions(const korvel::os::SharedLibrary& library,
                                     NDIRuntimeFunctions* functions,
                                     std::vector<std::string>* missing) {
    // Filled locally, so a partly bound table never reaches the caller. Binding goes on after a
    // missing name so that the warning can list them all.
    NDIRuntimeFunctions bound;
    missing->clear();
#define KORVEL_NDI_RUNTIME_BIND(name)                                           \
    bound.name = reinterpret_cast<decltype(bound.name)>(library.symbol(#name)); \
    if (bound.name == nullptr) {                                                \
        missing->push_back(#name);                                              \
    }
    KORVEL_NDI_RUNTIME_FUNCTIONS(KORVEL_NDI_RUNTIME_BIND)
#undef KORVEL_NDI_RUNTIME_BIND
    if (!missing->empty()) {
        return false;
    }
    *functions = bound;
    return true;
}

bool NDIRuntimeLoader::load(Runtime* runtime) {
    for (const Place& place : places()) {
        if (place.path.empty()) {
            KORVEL_LOG(korvel::logging::Debug, Tag, "Looking for the NDI runtime (%s): not set",
                       place.what.c_str());
            continue;
        }
        korvel::os::SharedLibrary library;
        std::string error;
        if (!library.open(place.path, &error)) {
            KORVEL_LOG(korvel::logging::Debug, Tag,
                       "Looking for the NDI runtime (%s): %s cannot be loaded: %s",
                       place.what.c_str(), place.path.c_str(), error.c_str());
            continue;
        }
        std::vector<std::string> missing;
        NDIRuntimeFunctions functions;
        if (!bindFunctions(library, &functions, &missing)) {
            // Not at debug level: an installed runtime the user expects is being passed over.
            KORVEL_LOG(korvel::logging::Warning, Tag,
                       "Looking for the NDI runtime (%s): %s lacks %s; not used",
                       place.what.c_str(), place.path.c_str(), joined(missing).c_str());
            continue;
        }
        KORVEL_LOG(korvel::logging::Debug, Tag, "Looking for the NDI runtime (%s): %s bound",
                   place.what.c_str(), place.path.c_str());
        // The bound functions lie inside this library, so the two are handed over together and
        // must be kept together.
        runtime->library = std::move(library);
        runtime->functions = functions;
        runtime->path = place.path;
        return true;
    }
    return false;
}
