// korvel_host: plays the engine's role for the korvel plug-ins. It loads them
// with dlopen and calls only their exports and the texture-update callback.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <string>

#include "host/DemoCommand.h"
#include "host/HostOptions.h"
#include "host/LoopbackCommand.h"
#include "host/Plugins.h"
#include "host/SourcesCommand.h"
#include "host/StopSignal.h"

namespace {

// The plug-ins are found in ../lib beside the program, as the build lays them out.
std::string defaultLibraryFolder() {
    char path[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (length <= 0) {
        return "lib";
    }
    path[length] = '\0';
    std::string exe(path);
    std::string folder = exe.substr(0, exe.rfind('/'));
    return folder + "/../lib";
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: a Ctrl-C during set-up ends the run cleanly too.
    host::StopSignal::install();
    host::HostOptions options;
    std::string error;
    if (!options.parse(argc, argv, error)) {
        std::fprintf(stderr, "korvel_host: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(host::HostOptions::usage(), stdout);
        return 0;
    }
    if (options.libDir.empty()) {
        options.libDir = defaultLibraryFolder();
    }
    host::Plugins plugins;
    if (!plugins.load(options.libDir, options.command == "demo", error)) {
        std::fprintf(stderr, "korvel_host: %s\n", error.c_str());
        return 1;
    }
    int status = 0;
    if (options.command == "loopback") {
        status = host::LoopbackCommand::run(options, plugins);
    } else if (options.command == "sources") {
        status = host::SourcesCommand::run(options, plugins);
    } else {
        status = host::DemoCommand::run(options, plugins);
    }
    host::StopSignal::finish();
    return status;
}
