#include "ndi/core/NDILibrary.h"

#include <mutex>

#include "logging/Log.h"
#include "ndi/discovery/NDIFinder.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/os/MessageBox.h"

namespace {
constexpr const char* Tag = "korvel NDI";
}  // namespace

NDILibrary::NDILibrary() : initialized(false) {}

NDILibrary::~NDILibrary() {
    senders.clear();
    receivers.clear();
    finder.reset();
}

// ---- Lifecycle and runtime ----

bool NDILibrary::initialize() {
    KORVEL_LOG(korvel::logging::Debug, Tag, "Initializing NDI library ...");
    if (initialized)
        return true;
    if (!finder)
        finder = std::make_shared<NDIFinder>();

    initialized = NDIlib_is_supported_CPU();
    if (!initialized) {
        KORVEL_LOG(korvel::logging::Fatal, Tag, "CPU does not support NDI: NDILib requires SSE4.1");
        return false;
    }
    initialized = NDIlib_initialize();
    if (!initialized) {
        KORVEL_LOG(korvel::logging::Fatal, Tag, "Cannot run NDI: NDILib initialization failed");
        korvel::os::MessageBox::show("NDIreceiver", "Cannot run NDI\nNDILib initialization failed");
        return false;
    }
    return true;
}

void NDILibrary::shutDown() {
    KORVEL_LOG(korvel::logging::Debug, Tag, "Shutting down NDI library ...");
    initialized = false;
    // Discovery ends first; receivers and senders release their runtime instances
    // before the runtime itself goes.
    finder.reset();
    destroyReceivers();
    destroySenders();
    NDIlib_destroy();
}

bool NDILibrary::isInitialized() const {
    return initialized;
}

const char* NDILibrary::GetNDIversion() {
    return NDIlib_version();
}

// ---- Discovery ----

bool NDILibrary::hasFinder() const {
    return finder != nullptr;
}

void NDILibrary::startFindingSources(int timeout) {
    if (!finder)
        finder = std::make_shared<NDIFinder>();
    finder->setFindingTimeout(static_cast<unsigned int>(timeout));
    finder->startFinding();
}

void NDILibrary::stopFindingSources() {
    if (finder)
        finder->stopFinding();
}

bool NDILibrary::haveSourcesChanged() {
    return finder ? finder->haveSourcesChanged() : false;
}

int NDILibrary::updateSources(int timeout) {
    return finder ? finder->findSources(static_cast<unsigned int>(timeout)) : 0;
}

int NDILibrary::getSourceCount() {
    return finder ? finder->getSourceCount() : 0;
}

const std::vector<NDISource>& NDILibrary::getNDISources() const {
    static const std::vector<NDISource> noSources;
    return finder ? finder->getSources() : noSources;
}

void NDILibrary::beginQuerySources() {
    if (finder)
        finder->lockSources();
}

void NDILibrary::endQuerySources() {
    if (!finder)
        return;
    finder->setSourcesChanged(false);
    finder->unlockSources();
}

// ---- Receiver registry ----

void NDILibrary::destroyReceivers() {
    std::unique_lock<std::shared_mutex> guard(receiversLock);
    if (receivers.empty())
        return;
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying %u NDI receivers ...",
               static_cast<unsigned int>(receivers.size()));
    receivers.clear();
}

// ---- Sender registry ----

void NDILibrary::destroySenders() {
    if (senders.empty())
        return;
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying %u NDI senders ...",
               static_cast<unsigned int>(senders.size()));
    senders.clear();
}

const std::map<int, std::shared_ptr<NDISender>>& NDILibrary::getSenders() const {
    return senders;
}
