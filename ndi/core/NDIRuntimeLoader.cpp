/*
 * Finds an NDI runtime library on this machine and binds its functions by name. places() lists the
 * candidates in order of preference: the override variable, the installed folders, the system
 * library search, then the copy beside the plug-in. load() walks that list and stops at the first
 * library that opens and has every required function, as bindFunctions() reports. Files that exist
 * but fail either test are collected with a reason and advice, so the result can explain them even
 * when a later candidate is bound.
 */
#include "ndi/core/NDIRuntimeLoader.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "logging/Log.h"
#include "ndi/core/NDIRuntimeNames.h"
#include "platform/os/Environment.h"
#include "platform/os/LibraryFile.h"

namespace {

using korvel::os::LibraryFile;

constexpr const char* Tag = "korvel NDI";
// Also the prefix by which load() recognises search entries, so places() must keep it at the start
// of their text.
constexpr const char* SystemSearch = "system library search";
constexpr const char* BundledPlace = "bundled, beside korvel_NDI";

std::string variable(const char* name) {
    return korvel::os::Environment::get(name);
}

// Comma-separated list for log lines: "a" and "b" give "a, b", and an empty list gives an empty
// text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += text.empty() ? name : ", " + name;
    }
    return text;
}

// Any function of korvel_NDI: its address tells which file the plug-in was loaded from.
void ownFunction() {}

// Equal texts need no file access. Otherwise the file system decides, so two spellings or a link
// to one file match. The error-code overload does not throw on a failed lookup; it answers false
// and the paths count as different.
bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(std::filesystem::u8path(a),
                                                 std::filesystem::u8path(b), error);
}

// Picks the advice by the place's label, so it compares with the same constants places() uses.
// Installed folders and system search results share the general replacement advice.
const char* adviceFor(const std::string& what) {
    if (what == NDIRuntimeNames::OverrideVariable) {
        return NDIRuntimeNames::OverrideAdvice;
    }
    if (what == BundledPlace) {
        return NDIRuntimeNames::BundledAdvice;
    }
    return NDIRuntimeNames::ReplaceAdvice;
}

// " (version text)" of a loaded library, or "" when it has none.
std::string versionOf(const korvel::os::SharedLibrary& library) {
    using Version = decltype(&NDIlib_version);
    const auto version = reinterpret_cast<Version>(library.symbol("NDIlib_version"));
    const char* text = version != nullptr ? version() : nullptr;
    return text != nullptr ? text : "";
}

}  // namespace

// Places without a usable path stay in the list, with either a refusal or an empty path, so load()
// can log why each was skipped. Nothing is opened here.
std::vector<NDIRuntimeLoader::Place> NDIRuntimeLoader::places() {
    const std::string separator = korvel::os::SharedLibrary::separator();
    std::vector<Place> result;
    const std::string override = variable(NDIRuntimeNames::OverrideVariable);
    // A relative path would depend on the working folder, so it is turned into a refusal and its
    // path is left empty.
    if (!override.empty() && !LibraryFile::isFullPath(override)) {
        result.push_back(
            {NDIRuntimeNames::OverrideVariable, "", "\"" + override + "\" is not a full path"});
    } else {
        result.push_back({NDIRuntimeNames::OverrideVariable, override, ""});
    }
    for (const auto& installed : NDIRuntimeNames::Installed) {
        const std::string folder = variable(installed.folderVariable);
        if (!folder.empty() && !LibraryFile::isFullPath(folder)) {
            result.push_back(
                {installed.folderVariable, "", "\"" + folder + "\" is not a full folder path"});
        } else {
            // An unset folder must stay empty: joined with the separator and file name it would
            // become a path at the root.
            result.push_back({installed.folderVariable,
                              folder.empty() ? "" : folder + separator + installed.fileName, ""});
        }
    }
    // Windows has one file name for every version: searched for once.
    std::vector<std::string> searched;
    for (const auto& installed : NDIRuntimeNames::Installed) {
        if (std::find(searched.begin(), searched.end(), installed.fileName) != searched.end()) {
            continue;
        }
        searched.push_back(installed.fileName);
        result.push_back({std::string(SystemSearch) + " for " + installed.fileName,
                          LibraryFile::findInSystemSearch(installed.fileName), ""});
    }
    // The plug-in's folder is derived from an address inside its own code, so it does not depend
    // on the host program's folder.
    const std::string own =
        korvel::os::SharedLibrary::folderOf(reinterpret_cast<const void*>(&ownFunction));
    result.push_back(
        {BundledPlace, own.empty() ? "" : own + separator + NDIRuntimeNames::BundledFileName, ""});
    return result;
}

// Fills a local table and copies it out only when complete, so on failure the caller's table is
// untouched and `missing` names every required function that was not found, not just the first.
bool NDIRuntimeLoader::bindFunctions(const korvel::os::SharedLibrary& library,
                                     NDIRuntimeFunctions* functions,
                                     std::vector<std::string>* missing) {
    NDIRuntimeFunctions bound;
    missing->clear();
// The table field and the looked-up symbol come from the same name, so a function added to the
// list is bound without a change here.
#define KORVEL_NDI_RUNTIME_BIND(name) \
    bound.name = reinterpret_cast<decltype(bound.name)>(library.symbol(#name));
#define KORVEL_NDI_RUNTIME_REQUIRE(name) \
    KORVEL_NDI_RUNTIME_BIND(name)        \
    if (bound.name == nullptr) {         \
        missing->push_back(#name);       \
    }
    // A required function that is absent is recorded; an optional one just stays null and does not
    // reject the library.
    KORVEL_NDI_RUNTIME_FUNCTIONS(KORVEL_NDI_RUNTIME_REQUIRE)
    KORVEL_NDI_RUNTIME_OPTIONAL_FUNCTIONS(KORVEL_NDI_RUNTIME_BIND)
#undef KORVEL_NDI_RUNTIME_REQUIRE
#undef KORVEL_NDI_RUNTIME_BIND
    if (!missing->empty()) {
        return false;
    }
    *functions = bound;
    return true;
}

// On success the library, functions and path are set; on failure only `passedOver` may have grown.
// Refused, unset and absent places are logged but not recorded there.
bool NDIRuntimeLoader::load(Runtime* runtime) {
    std::vector<std::string> tried;
    for (const Place& place : places()) {
        const char* what = place.what.c_str();
        if (!place.refusal.empty()) {
            KORVEL_LOG(korvel::logging::Warning, Tag,
                       "Looking for the NDI runtime (%s): %s; not used (the working folder is "
                       "never searched)",
                       what, place.refusal.c_str());
            continue;
        }
        if (place.path.empty()) {
            KORVEL_LOG(korvel::logging::Debug, Tag, "Looking for the NDI runtime (%s): %s", what,
                       place.what.rfind(SystemSearch, 0) == 0 ? "not found" : "not set");
            continue;
        }
        const char* path = place.path.c_str();
        if (!LibraryFile::exists(place.path)) {
            KORVEL_LOG(korvel::logging::Debug, Tag,
                       "Looking for the NDI runtime (%s): %s: no such file", what, path);
            continue;
        }
        // Several places can lead to one file, for example an override pointing into an installed
        // folder. Trying it once keeps a failing library from being reported twice.
        const bool seen = std::any_of(tried.begin(), tried.end(), [&](const std::string& earlier) {
            return sameFile(earlier, place.path);
        });
        if (seen) {
            KORVEL_LOG(korvel::logging::Debug, Tag,
                       "Looking for the NDI runtime (%s): %s was tried already", what, path);
            continue;
        }
        // Noted before opening, so files that fail count as tried too.
        tried.push_back(place.path);
        korvel::os::SharedLibrary library;
        std::string error;
        if (!library.open(place.path, &error)) {
            // The version is left empty because there is no loaded library to ask for it.
            PassedOver passed{place.what, place.path, "", "cannot be loaded: " + error,
                              adviceFor(place.what)};
            // Not at debug level: a file the user put there is being passed over.
            KORVEL_LOG(korvel::logging::Warning, Tag,
                       "Looking for the NDI runtime (%s): %s %s; not used: %s", what, path,
                       passed.reason.c_str(), passed.advice.c_str());
            runtime->passedOver.push_back(std::move(passed));
            continue;
        }
        std::vector<std::string> missing;
        NDIRuntimeFunctions functions;
        if (!bindFunctions(library, &functions, &missing)) {
            // The library is open here, so its version can be reported even though it is rejected,
            // provided it exports the version function.
            PassedOver passed{place.what, place.path, versionOf(library),
                              "lacks " + joined(missing) + ", which korvel_NDI calls",
                              adviceFor(place.what)};
            KORVEL_LOG(korvel::logging::Warning, Tag,
                       "Looking for the NDI runtime (%s): %s (%s) %s; not used: %s", what, path,
                       passed.version.empty() ? "no version text" : passed.version.c_str(),
                       passed.reason.c_str(), passed.advice.c_str());
            // Moved only after the log call, which still reads its strings.
            runtime->passedOver.push_back(std::move(passed));
            continue;
        }
        KORVEL_LOG(korvel::logging::Debug, Tag, "Looking for the NDI runtime (%s): %s bound", what,
                   path);
        // The bound pointers lead into this library, so its handle goes to the caller with them;
        // they are valid only while it stays loaded.
        runtime->library = std::move(library);
        runtime->functions = functions;
        runtime->path = place.path;
        return true;
    }
    return false;
}
