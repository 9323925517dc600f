/*
 * Starts and ends the NDI runtime and owns the finder, the receivers and the senders that work on
 * it. Discovery calls are passed to the finder and give a neutral answer (false, zero or an empty
 * list) while there is none. Receivers are kept by id under a shared mutex: lookups share it,
 * while adding and removing take it exclusively. They are handed out as shared pointers, so one
 * removed from the registry lives on until its last holder lets go. shutDown() empties everything
 * before it ends the runtime.
 */
#include "ndi/core/NDILibrary.h"

#include <mutex>

#include "logging/Log.h"
#include "ndi/discovery/NDIFinder.h"
#include "ndi/receiving/NDIReceiver.h"
#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/os/MessageBox.h"

namespace {
constexpr const char* Tag = "korvel NDI";
}  // namespace

NDILibrary::NDILibrary() : initialized(false) {}

NDILibrary::~NDILibrary() {
    // Releases the objects only; ending the runtime with NDIlib_destroy() is left to shutDown().
    senders.clear();
    receivers.clear();
    finder.reset();
}

// ---- Lifecycle and runtime ----

bool NDILibrary::initialize() {
    KORVEL_LOG(korvel::logging::Debug, Tag, "Initializing NDI library ...");
    if (initialized)
        return true;
    // Created before the checks below, so after a failed start hasFinder() is true while
    // isInitialized() is false. A repeated attempt reuses the same finder.
    if (!finder)
        finder = std::make_shared<NDIFinder>();

    // The flag holds the CPU check's answer for a moment; it is overwritten by the result of the
    // real start below, and a failure at either step leaves it false.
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
    // Cleared first, so isInitialized() already answers false during the teardown and a later
    // initialize() runs the whole start again.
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
    // The function returns a reference, so the empty answer needs an object that outlives the
    // call.
    static const std::vector<NDISource> noSources;
    return finder ? finder->getSources() : noSources;
}

void NDILibrary::beginQuerySources() {
    // The sources stay locked on return. The caller reads getNDISources() and then calls
    // endQuerySources() to release them.
    if (finder)
        finder->lockSources();
}

void NDILibrary::endQuerySources() {
    if (!finder)
        return;
    // Cleared while the sources are still locked, so a change recorded after the unlock keeps its
    // flag.
    finder->setSourcesChanged(false);
    finder->unlockSources();
}

// ---- Receiver registry ----

std::shared_ptr<NDIReceiver> NDILibrary::createReceiver(const NDISource& source,
                                                        const NDIReceiverSettings& settings) {
    // Matches on name and address together, so the same name at a second address gets a receiver
    // of its own. A null result means either that the receiver exists already or that its creation
    // failed; only the log tells which.
    if (receiverExists(source)) {
        KORVEL_LOG(korvel::logging::Info, Tag, "NDI receiver for source '%s' already exists",
                   source.name.c_str());
        return nullptr;
    }
    // Created outside the lock: creation talks to the runtime and must not hold up the
    // render thread's lookups.
    auto receiver = std::make_shared<NDIReceiver>();
    if (!receiver->createReceiver(source, settings)) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to create NDI receiver for source '%s'",
                   source.name.c_str());
        return nullptr;
    }
    std::unique_lock<std::shared_mutex> guard(receiversLock);
    receivers.emplace(receiver->getId(), receiver);
    return receiver;
}

std::shared_ptr<NDIReceiver> NDILibrary::getReceiver(int id) {
    // The shared pointer is copied while the lock is held, so the caller's receiver stays alive
    // even if another thread removes it right afterwards.
    std::shared_lock<std::shared_mutex> guard(receiversLock);
    auto entry = receivers.find(id);
    return entry == receivers.end() ? nullptr : entry->second;
}

std::shared_ptr<NDIReceiver> NDILibrary::getReceiver(const NDISource& source) {
    std::shared_lock<std::shared_mutex> guard(receiversLock);
    // The map is ordered by id, so finding a source means going through the entries one by one.
    for (const auto& entry : receivers) {
        if (entry.second->getNDISource() == source)
            return entry.second;
    }
    return nullptr;
}

bool NDILibrary::receiverExists(const int& id) {
    return getReceiver(id) != nullptr;
}

bool NDILibrary::receiverExists(const NDISource& source) {
    return getReceiver(source) != nullptr;
}

bool NDILibrary::destroyReceiver(const int& id) {
    // Declared outside the locked block, so the registry's reference outlives the lock and the
    // receiver's destructor cannot run under it.
    std::shared_ptr<NDIReceiver> receiver;
    {
        std::unique_lock<std::shared_mutex> guard(receiversLock);
        auto entry = receivers.find(id);
        if (entry == receivers.end())
            return false;
        // Moving the pointer out leaves an empty entry, so the erase destroys no receiver.
        receiver = std::move(entry->second);
        receivers.erase(entry);
    }
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying NDI receiver for source '%s' ...",
               receiver->getNDISource().name.c_str());
    // Destroyed here, outside the lock, unless another holder keeps it alive.
    receiver.reset();
    return true;
}

bool NDILibrary::destroyReceiver(const NDISource& source) {
    std::shared_ptr<NDIReceiver> receiver;
    {
        std::unique_lock<std::shared_mutex> guard(receiversLock);
        auto entry = receivers.begin();
        while (entry != receivers.end() && entry->second->getNDISource() != source)
            ++entry;
        if (entry == receivers.end())
            return false;
        receiver = std::move(entry->second);
        receivers.erase(entry);
    }
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying NDI receiver for source '%s' ...",
               source.name.c_str());
    receiver.reset();
    return true;
}

void NDILibrary::destroyReceivers() {
    // Held until the map is empty: receivers whose last reference is here are destroyed under the
    // lock, and lookups wait until that is done.
    std::unique_lock<std::shared_mutex> guard(receiversLock);
    if (receivers.empty())
        return;
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying %u NDI receivers ...",
               static_cast<unsigned int>(receivers.size()));
    receivers.clear();
}

// ---- Sender registry ----

void NDILibrary::destroySenders() {
    // The sender map is used without a lock, unlike the receivers, so calls that change it must
    // not overlap with others that use it.
    if (senders.empty())
        return;
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying %u NDI senders ...",
               static_cast<unsigned int>(senders.size()));
    senders.clear();
}

const std::map<int, std::shared_ptr<NDISender>>& NDILibrary::getSenders() const {
    // This is the live map, not a copy: destroySenders() empties it for whoever still holds the
    // reference.
    return senders;
}
