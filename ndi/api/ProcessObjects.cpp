// The process-wide objects of korvel_NDI and the order in which they go at unload.
//
// Loading constructs the NDILibrary and nothing else; the runtime is not touched until
// InitializeNDI. At unload Logger goes first (so nothing the later destructors set off is
// logged), then the audio engine, then the NDILibrary. Destruction order across
// translation units is unspecified, so the objects whose order matters are defined in
// this one file, where they are destroyed in reverse order of definition, and UnloadOrder,
// defined last and therefore destroyed first, releases all of them explicitly.

#include <atomic>
#include <memory>

#include "logging/Log.h"
#include "ndi/core/NDILibrary.h"
#include "ndi/receiving/NDIAudioReceiver.h"

namespace {
std::shared_ptr<NDILibrary> ndiLibrary = std::make_shared<NDILibrary>();
}  // namespace

// The audio engine: defined after the NDILibrary and before UnloadOrder, and released in
// UnloadOrder's destructor between Logger and the NDILibrary.
std::unique_ptr<DirectX::AudioEngine> NDIAudioReceiver::AudioOutput;

namespace {

struct UnloadOrder {
    ~UnloadOrder() {
        std::atomic_store(&Logger, std::shared_ptr<korvel::logging::Log>());
        NDIAudioReceiver::releaseAudioOutput();
        ndiLibrary.reset();
    }
};

UnloadOrder unloadOrder;

}  // namespace

std::shared_ptr<NDILibrary> getNDILibrary() {
    return ndiLibrary;
}
