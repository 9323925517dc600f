// The process-wide objects of korvel_NDI and the order in which they go at unload.
//
// Loading constructs the NDILibrary and nothing else; the runtime is not touched until
// InitializeNDI. At unload Logger goes first (so nothing the later destructors set off is
// logged), then the audio engine, then the NDILibrary.
//
// Destruction order across translation units is unspecified: Logger lives in the logging
// library and may be destroyed before or after the objects of this file. Objects are
// destroyed in reverse order of the completion of their initialisation, so UnloadOrder is
// a function-local static of getNDILibrary(): constructed on first use, after every object
// at file scope (Logger included) has been initialised, it is destroyed before any of them
// and releases all three explicitly, in order. Everything that fills the NDILibrary or the
// audio engine goes through getNDILibrary(), so when UnloadOrder was never constructed
// there is nothing whose order matters.

#include <atomic>
#include <memory>

#include "logging/Log.h"
#include "ndi/core/NDILibrary.h"
#include "ndi/receiving/NDIAudioReceiver.h"

namespace {
std::shared_ptr<NDILibrary> ndiLibrary = std::make_shared<NDILibrary>();
}  // namespace

// The audio engine, defined after the NDILibrary so that even static destruction alone
// releases it first.
std::unique_ptr<DirectX::AudioEngine> NDIAudioReceiver::AudioOutput;

namespace {

struct UnloadOrder {
    ~UnloadOrder() {
        korvel::logging::setLogger(nullptr);
        NDIAudioReceiver::releaseAudioOutput();
        ndiLibrary.reset();
    }
};

}  // namespace

std::shared_ptr<NDILibrary> getNDILibrary() {
    static UnloadOrder unloadOrder;
    return ndiLibrary;
}
