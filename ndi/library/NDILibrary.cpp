#include "ndi/library/NDILibrary.h"

#include <cstring>
#include <mutex>

#include "logging/Log.h"
#include "ndi/core/NDIRuntime.h"
#include "ndi/discovery/NDIFinder.h"
#include "ndi/receiving/NDIReceiver.h"
#include "ndi/receiving/NDIReceiverInstance.h"
#include "ndi/sending/NDISender.h"
#include "platform/os/MessageDialog.h"

namespace {
constexpr const char* Tag = "korvel NDI";
}  // namespace

NDILibrary::NDILibrary() : initialized(false) {}

NDILibrary::~NDILibrary() {
    // As at any removal, a sender that someone else still holds leaves the network now:
    // its runtime instance must not outlive the runtime, which may go next.
    for (const auto& entry : senders)
        entry.second->releaseSender();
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

    // The runtime is found and bound here, at the first initialisation, unless an earlier
    // need bound it already.
    if (!NDIRuntime::bind()) {
        KORVEL_LOG(korvel::logging::Fatal, Tag, "Cannot run NDI: %s",
                   NDIRuntime::description().c_str());
        korvel::os::MessageDialog::current()->show("NDIreceiver",
                                                   "Cannot run NDI\n" + NDIRuntime::failure());
        return false;
    }
    KORVEL_LOG(korvel::logging::Info, Tag, "%s", NDIRuntime::description().c_str());
    releaseAtExitBeforeRuntime();

    initialized = NDIRuntime::api().NDIlib_is_supported_CPU();
    if (!initialized) {
        KORVEL_LOG(korvel::logging::Fatal, Tag, "CPU does not support NDI: NDILib requires SSE4.1");
        return false;
    }
    // A shutdown that still waits for a receiver instance the host holds a frame of has
    // not destroyed the runtime yet: it is taken back instead of initialised again.
    initialized = NDIReceiverInstance::reclaimRuntime() || NDIRuntime::api().NDIlib_initialize();
    if (!initialized) {
        KORVEL_LOG(korvel::logging::Fatal, Tag, "Cannot run NDI: NDILib initialization failed");
        korvel::os::MessageDialog::current()->show("NDIreceiver",
                                                   "Cannot run NDI\nNDILib initialization failed");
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
    // Put off while the host still holds a frame of a receiver instance.
    NDIReceiverInstance::releaseRuntime();
}

bool NDILibrary::isInitialized() const {
    return initialized;
}

const char* NDILibrary::GetNDIversion() {
    const char* version = NDIRuntime::api().NDIlib_version();
    return version != nullptr ? version : "";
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

std::vector<NDISource> NDILibrary::getNDISources() const {
    return finder ? finder->getSources() : std::vector<NDISource>();
}

bool NDILibrary::getNDISource(int index, NDISource& source) const {
    return finder && finder->getSource(index, source);
}

void NDILibrary::beginQuerySources() {
    if (finder)
        finder->lockSources();
}

void NDILibrary::endQuerySources() {
    if (finder)
        finder->endQuery();
}

// ---- Receiver registry ----

std::shared_ptr<NDIReceiver> NDILibrary::createReceiver(const NDISource& source,
                                                        const NDIReceiverSettings& settings) {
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
    {
        std::unique_lock<korvel::os::SharedMutex> guard(receiversLock);
        // Checked again: another thread may have registered the source meanwhile.
        if (findReceiverLocked(source) == receivers.end()) {
            receivers.emplace(receiver->getId(), receiver);
            return receiver;
        }
    }
    KORVEL_LOG(korvel::logging::Info, Tag, "NDI receiver for source '%s' already exists",
               source.name.c_str());
    // Ours goes here, outside the lock.
    return nullptr;
}

NDILibrary::ReceiverMap::iterator NDILibrary::findReceiverLocked(const NDISource& source) {
    auto entry = receivers.begin();
    while (entry != receivers.end() && entry->second->getNDISource() != source)
        ++entry;
    return entry;
}

std::shared_ptr<NDIReceiver> NDILibrary::getReceiver(int id) {
    std::shared_lock<korvel::os::SharedMutex> guard(receiversLock);
    auto entry = receivers.find(id);
    return entry == receivers.end() ? nullptr : entry->second;
}

std::shared_ptr<NDIReceiver> NDILibrary::getReceiver(const NDISource& source) {
    std::shared_lock<korvel::os::SharedMutex> guard(receiversLock);
    auto entry = findReceiverLocked(source);
    return entry == receivers.end() ? nullptr : entry->second;
}

bool NDILibrary::receiverExists(const int& id) {
    return getReceiver(id) != nullptr;
}

bool NDILibrary::receiverExists(const NDISource& source) {
    return getReceiver(source) != nullptr;
}

bool NDILibrary::destroyReceiver(const int& id) {
    std::shared_ptr<NDIReceiver> receiver;
    {
        std::unique_lock<korvel::os::SharedMutex> guard(receiversLock);
        auto entry = receivers.find(id);
        if (entry == receivers.end())
            return false;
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
        std::unique_lock<korvel::os::SharedMutex> guard(receiversLock);
        auto entry = findReceiverLocked(source);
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
    ReceiverMap removed;
    {
        std::unique_lock<korvel::os::SharedMutex> guard(receiversLock);
        removed.swap(receivers);
    }
    if (removed.empty())
        return;
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying %u NDI receivers ...",
               static_cast<unsigned int>(removed.size()));
    // Destroyed outside the lock: stopping their audio threads must not hold up the
    // render thread's lookups.
    removed.clear();
}

// ---- Sender registry ----

namespace {

bool sameName(const std::shared_ptr<NDISender>& sender, const char* name) {
    return std::strcmp(sender->getName().c_str(), name) == 0;
}

}  // namespace

std::shared_ptr<NDISender> NDILibrary::addSender(const char* name,
                                                 const NDISenderSettings* settings,
                                                 const VideoDescription* description) {
    if (!name)
        return nullptr;
    // The name test, the creation and the insertion are one step: two threads creating the
    // same name get one sender.
    std::lock_guard<std::mutex> changing(sendersChangeLock);
    if (senderExists(name)) {
        KORVEL_LOG(korvel::logging::Info, Tag, "NDI sender '%s' already exists", name);
        return nullptr;
    }
    auto sender = std::make_shared<NDISender>();
    if (settings && description) {
        sender->setSettings(*settings);
        sender->setVideoDescription(*description);
    }
    if (!sender->createSender(name)) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to create NDI sender '%s'", name);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(sendersLock);
    senders.emplace(sender->getId(), sender);
    return sender;
}

std::shared_ptr<NDISender> NDILibrary::createSender(const char* name) {
    auto sender = addSender(name, nullptr, nullptr);
    if (sender) {
        KORVEL_LOG(korvel::logging::Info, Tag, "Created NDI sender '%s'", name);
    }
    return sender;
}

std::shared_ptr<NDISender> NDILibrary::createSender(const char* name,
                                                    const NDISenderSettings& settings,
                                                    const VideoDescription& description) {
    auto sender = addSender(name, &settings, &description);
    if (sender) {
        KORVEL_LOG(korvel::logging::Info, Tag,
                   "Created NDI sender '%s' (%ux%u, Fps:%1.2f, Async:%s, ColorFormat:%s)", name,
                   description.width, description.height,
                   static_cast<double>(description.frameRate), toYesNo(settings.async),
                   toString(description.fourCC));
    }
    return sender;
}

template <typename Match>
bool NDILibrary::removeSender(Match&& match, const char* loggedName) {
    std::lock_guard<std::mutex> changing(sendersChangeLock);
    std::shared_ptr<NDISender> sender;
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        auto entry = senders.begin();
        while (entry != senders.end() && !match(*entry))
            ++entry;
        if (entry == senders.end())
            return false;
        sender = std::move(entry->second);
        senders.erase(entry);
    }
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying NDI sender '%s' ...",
               loggedName ? loggedName : sender->getName().c_str());
    // Released here even while another holder keeps the object: the source leaves the
    // network now, and its instance goes before the runtime does. Still under the change
    // lock, so the name is not taken again while the old instance is published.
    sender->releaseSender();
    return true;
}

bool NDILibrary::destroySender(int id) {
    return removeSender([id](const SenderMap::value_type& entry) { return entry.first == id; },
                        nullptr);
}

bool NDILibrary::destroySender(const char* name) {
    if (!name)
        return false;
    return removeSender(
        [name](const SenderMap::value_type& entry) { return sameName(entry.second, name); }, name);
}

void NDILibrary::destroySenders() {
    std::lock_guard<std::mutex> changing(sendersChangeLock);
    SenderMap removed;
    {
        std::lock_guard<std::mutex> guard(sendersLock);
        removed.swap(senders);
    }
    if (removed.empty())
        return;
    KORVEL_LOG(korvel::logging::Info, Tag, "Destroying %u NDI senders ...",
               static_cast<unsigned int>(removed.size()));
    for (const auto& entry : removed) {
        entry.second->releaseSender();
    }
}

std::shared_ptr<NDISender> NDILibrary::getSender(int id) const {
    std::lock_guard<std::mutex> guard(sendersLock);
    auto entry = senders.find(id);
    return entry == senders.end() ? nullptr : entry->second;
}

std::shared_ptr<NDISender> NDILibrary::getSender(const char* name) const {
    if (!name)
        return nullptr;
    std::lock_guard<std::mutex> guard(sendersLock);
    for (const auto& entry : senders) {
        if (sameName(entry.second, name))
            return entry.second;
    }
    return nullptr;
}

std::map<int, std::shared_ptr<NDISender>> NDILibrary::getSenders() const {
    std::lock_guard<std::mutex> guard(sendersLock);
    return senders;
}

bool NDILibrary::senderExists(int id) const {
    return getSender(id) != nullptr;
}

bool NDILibrary::senderExists(const char* name) const {
    return getSender(name) != nullptr;
}
