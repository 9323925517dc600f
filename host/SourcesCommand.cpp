/*
 * Runs discovery until the time is up or a stop is requested, printing sources as they appear.
 * Each reported change triggers a full query, and a set drops what was already printed. Sources go
 * to standard output, everything else here to standard error, so the list can be piped alone.
 */
#include "host/SourcesCommand.h"

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include "host/HostLog.h"
#include "host/SourceList.h"
#include "host/StopSignal.h"

namespace host {

int SourcesCommand::run(const HostOptions& options, const Plugins& plugins) {
    const auto& ndi = plugins.ndi;
    HostLog log(plugins, options, false);
    if (ndi.InitializeNDI() != 0) {
        std::fprintf(stderr, "error: InitializeNDI failed\n");
        return 1;
    }
    std::fprintf(stderr, "NDI runtime: %s\n", plugins.ndiRuntimeVersion().c_str());
    ndi.StartFindingSources(100);
    SourceList list(plugins);
    std::set<std::pair<std::string, std::string>> seen;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(options.seconds);
    while (std::chrono::steady_clock::now() < deadline && !StopSignal::requested()) {
        if (ndi.HaveSourcesChanged()) {
            for (const auto& source : list.query()) {
                // Name and address together are the key: a known name at a new address prints
                // again, and vanished sources stay in the final count.
                if (seen.insert({source.name, source.urlAddress}).second) {
                    std::printf("%s\t%s\n", source.name.c_str(), source.urlAddress.c_str());
                    // Piped output is block-buffered, so without this a reader would wait for the
                    // lines.
                    std::fflush(stdout);
                }
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::fprintf(stderr, "%zu source(s) found\n", seen.size());
    ndi.ShutdownNDI();
    return 0;
}

}  // namespace host
