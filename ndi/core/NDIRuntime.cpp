#include "ndi/core/NDIRuntime.h"

#include <cstring>
#include <mutex>

#include "ndi/core/NDIRuntimeLoader.h"
#include "ndi/core/NDIRuntimeNames.h"

namespace {

// The answer of a missing runtime: a value-initialised result for every function.
template <typename Function>
struct Absent;

template <typename Result, typename... Arguments>
struct Absent<Result (*)(Arguments...) noexcept> {
    static Result call(Arguments...) noexcept { return Result(); }
};

const char* absentVersion() noexcept {
    return NDIRuntime::NoRuntimeVersion;
}

constexpr NDIRuntimeFunctions absentFunctions() {
    NDIRuntimeFunctions functions;
#define KORVEL_NDI_RUNTIME_ABSENT(name) functions.name = &Absent<decltype(functions.name)>::call;
    KORVEL_NDI_RUNTIME_FUNCTIONS(KORVEL_NDI_RUNTIME_ABSENT)
    KORVEL_NDI_RUNTIME_OPTIONAL_FUNCTIONS(KORVEL_NDI_RUNTIME_ABSENT)
#undef KORVEL_NDI_RUNTIME_ABSENT
    functions.NDIlib_version = &absentVersion;
    return functions;
}

// The process-wide binding. The flag and the table are constant-initialised, so they are
// valid before any code of the plug-in runs and stay valid while its objects are destroyed
// at unload. The table is written once, inside the call_once, before any caller reads it.
constexpr NDIRuntimeFunctions NoRuntime = absentFunctions();
std::once_flag bindingDone;
NDIRuntimeFunctions boundFunctions = NoRuntime;
bool runtimeBound = false;

// The bound library and its path, and what was passed over (also without a runtime).
NDIRuntimeLoader::Runtime& boundRuntime() {
    static NDIRuntimeLoader::Runtime runtime;
    return runtime;
}

void bindOnce() {
    NDIRuntimeLoader::Runtime runtime;
    if (!NDIRuntimeLoader::load(&runtime)) {
        boundRuntime().passedOver = std::move(runtime.passedOver);
        return;
    }
    // Threads of the runtime may outlive this plug-in; its code must stay.
    runtime.library.keepLoaded();
    boundRuntime() = std::move(runtime);
    boundFunctions = boundRuntime().functions;
    runtimeBound = true;
}

}  // namespace

const NDIRuntimeFunctions& NDIRuntime::api() {
    std::call_once(bindingDone, bindOnce);
    return boundFunctions;
}

bool NDIRuntime::bind() {
    std::call_once(bindingDone, bindOnce);
    return runtimeBound;
}

const std::string& NDIRuntime::path() {
    std::call_once(bindingDone, bindOnce);
    return boundRuntime().path;
}

bool NDIRuntime::isBundled() {
    // Told by the version text, so whichever way the bundled runtime was found.
    const char* version = bind() ? api().NDIlib_version() : nullptr;
    return version != nullptr && std::strcmp(version, KorvelBundledRuntimeVersion) == 0;
}

namespace {

// "PATH (VERSION) was passed over: it REASON", for each runtime passed over, with what to do
// about it.
std::string passedOverText() {
    std::string text;
    for (const NDIRuntimeLoader::PassedOver& passed : boundRuntime().passedOver) {
        text += text.empty() ? "" : "; ";
        text += "the NDI runtime " + passed.path;
        text += passed.version.empty() ? "" : " (" + passed.version + ")";
        text += " was passed over: it " + passed.reason + "; " + passed.advice;
    }
    return text;
}

}  // namespace

std::string NDIRuntime::failure() {
    return bind()                              ? ""
           : boundRuntime().passedOver.empty() ? "No NDI runtime found"
                                               : "No usable NDI runtime";
}

std::string NDIRuntime::description() {
    if (!bind()) {
        if (boundRuntime().passedOver.empty()) {
            return failure() + ": " + NDIRuntimeNames::InstallAdvice;
        }
        return failure() + ": " + passedOverText();
    }
    const char* version = api().NDIlib_version();
    const bool bundled = isBundled();
    std::string text = bundled ? "Using the bundled NDI runtime " : "Using the NDI runtime ";
    text += path();
    text += " (";
    text += version != nullptr ? version : "no version text";
    text += "), capturing video and metadata with ";
    text += api().videoCaptureCall();
    if (api().NDIlib_recv_capture_v3 == nullptr) {
        text += " (it has no NDIlib_recv_capture_v3)";
    }
    const std::string passedOver = passedOverText();
    if (bundled) {
        text += ": it reaches only NDI sources and receivers of this process; ";
        // Advice to set up a runtime where one that failed is set up would mislead.
        text += passedOver.empty()
                    ? std::string("to reach the network, ") + NDIRuntimeNames::InstallAdvice
                    : passedOver;
    } else if (!passedOver.empty()) {
        text += "; " + passedOver;
    }
    return text;
}
