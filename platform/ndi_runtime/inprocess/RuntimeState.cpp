#include "platform/ndi_runtime/inprocess/RuntimeState.h"
#include "platform/ndi_runtime/inprocess/WaitFor.h"
#include "platform/os/ProcessLifetime.h"
#include "platform/os/SystemInfo.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <thread>

namespace ndi_runtime {

namespace {

// Group lists are comma-separated and case-insensitive; none given means "public".
std::vector<std::string> groupSet(const std::string& list) {
    std::vector<std::string> groups;
    std::string current;
    // Trims spaces and tabs and drops a piece with nothing left, so "A, ,b " gives {"a", "b"}.
    // Blanks inside a name stay.
    auto flush = [&] {
        const auto first = current.find_first_not_of(" \t");
        const auto last = current.find_last_not_of(" \t");
        if (first != std::string::npos) {
            groups.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    for (char c : list) {
        if (c == ',') {
            flush();
        } else {
            // The cast matters: tolower is undefined for negative values, which a plain char holds
            // for non-ASCII bytes on many platforms.
            current += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // The last piece has no comma after it, so the loop has not stored it yet.
    flush();
    // A list of nothing but commas and blanks ends up here too, just like an empty one.
    if (groups.empty()) {
        groups.push_back("public");
    }
    return groups;
}

// One common name is enough. Two empty lists match through "public", but an empty list does not
// match "studio".
bool shareGroup(const std::string& a, const std::string& b) {
    const auto left = groupSet(a);
    const auto right = groupSet(b);
    return std::any_of(left.begin(), left.end(), [&right](const std::string& g) {
        return std::find(right.begin(), right.end(), g) != right.end();
    });
}

// Gives an empty pointer for an unknown handle, where operator[] would add an entry. The returned
// shared pointer is a copy, so the instance outlives its removal from the map for as long as the
// caller holds it.
template <typename Map>
typename Map::mapped_type findLive(const Map& map, const void* handle) {
    const auto it = map.find(handle);
    return it == map.end() ? typename Map::mapped_type() : it->second;
}

}  // namespace

// Constructed when the library is loaded, before any library that links against it, and never
// destroyed: the library is never unloaded (korvel_NDI keeps the runtime it binds), and at the
// process's exit threads of the plug-ins, which are not waited for then, may still call in.
// A child made by fork() gets a state of its own: the parent's instances have no threads
// there, and a lock of theirs may have been held by a thread the child does not have.
namespace {
korvel::os::NeverDestroyed<RuntimeState> loadedState;
// Must stay below loadedState: objects of one file are initialized in order of declaration, and
// this one takes the other's address.
std::atomic<RuntimeState*> currentState{&*loadedState};

// Publishes the new state before giving up ownership, because the pointer has to be read from
// `fresh` before the move may empty it.
void startAfreshInChild() {
    auto fresh = std::make_shared<RuntimeState>();
    currentState = fresh.get();
    korvel::os::ProcessLifetime::abandon(std::move(fresh));
}

// Its constructor registers the fork handler while the library loads. It is declared after
// currentState, so the handler cannot be registered before the pointer it replaces exists.
struct ForkWatch {
    ForkWatch() { korvel::os::ProcessLifetime::atForkChild(&startAfreshInChild); }
} forkWatch;
}  // namespace

// Asks for the current pointer on each call, so a child process gets its own state. A reference
// kept from before a fork would still name the parent's.
RuntimeState& RuntimeState::instance() {
    return *currentState.load(std::memory_order_acquire);
}

RuntimeState::RuntimeState() : hostName(korvel::os::SystemInfo::hostName()) {}

// Looks through finders, receivers and senders in turn. The handle is compared as an address and
// never dereferenced, so a stale one can be passed in.
std::string RuntimeState::label(const void* handle) const {
    if (handle == nullptr) {
        return "null";
    }
    std::lock_guard<std::mutex> guard(lock);
    // Worked out from the instance's record rather than kept per instance: only the journal
    // asks, and only while recording.
    auto recordedId = [handle](const auto& live, const auto& records) -> uint64_t {
        // The live map answers by lookup; the scan of the records below is for destroyed instances
        // that recording has kept.
        if (const auto instance = findLive(live, handle)) {
            return instance->id();
        }
        for (const auto& record : records) {
            if (record.get() == handle) {
                return record->id();
            }
        }
        // Zero can stand for "not found" because ids start at 1.
        return 0;
    };
    if (const uint64_t id = recordedId(liveFinders, finderRecords)) {
        return "find#" + std::to_string(id);
    }
    if (const uint64_t id = recordedId(liveReceivers, receiverRecords)) {
        return "recv#" + std::to_string(id);
    }
    if (const uint64_t id = recordedId(liveSenders, senderRecords)) {
        return "send#" + std::to_string(id);
    }
    // Also reached by a handle that was once valid but whose record has since been pruned.
    return "instance#?";
}

// A refused call is counted but takes no reference: one failure followed by one success leaves
// initializeCalls at 2 and references at 1.
bool RuntimeState::initialize() {
    std::lock_guard<std::mutex> guard(lock);
    ++library.initializeCalls;
    if (initializeFails || !cpuSupported) {
        return false;
    }
    ++library.references;
    return true;
}

void RuntimeState::destroy() {
    std::lock_guard<std::mutex> guard(lock);
    ++library.destroyCalls;
    // Keeps the highest number seen over all calls: a destroy with 2 finders alive followed by one
    // with none still reports 2.
    library.findersAliveAtDestroy =
        std::max(library.findersAliveAtDestroy, static_cast<int>(liveFinders.size()));
    library.receiversAliveAtDestroy =
        std::max(library.receiversAliveAtDestroy, static_cast<int>(liveReceivers.size()));
    library.sendersAliveAtDestroy =
        std::max(library.sendersAliveAtDestroy, static_cast<int>(liveSenders.size()));
    // Instances left alive keep working; the counts above show the caller's mistake.
    if (library.references > 0) {
        // A surplus destroy stops at zero. A negative count would pass the `references == 0` test
        // in the create methods as if the library were initialized.
        --library.references;
    }
}

bool RuntimeState::isCpuSupported() const {
    std::lock_guard<std::mutex> guard(lock);
    return cpuSupported;
}

// Changes the switch it is given: Next disarms itself, so one creation fails, while All stays
// armed until it is set otherwise. Callers hold the lock.
bool RuntimeState::takeFailure(ndi_runtime_test::CreateFailure& mode) {
    switch (mode) {
        case ndi_runtime_test::CreateFailure::Next:
            mode = ndi_runtime_test::CreateFailure::None;
            return true;
        case ndi_runtime_test::CreateFailure::All:
            return true;
        default:
            return false;
    }
}

// Has to follow each change to `directory` or `injected`. Finders compare generation numbers, so
// without the increment they would go on handing out the old array, and without the notification a
// waiting thread would sleep on until its timeout.
void RuntimeState::directoryChangedLocked() {
    ++generation;
    directoryChanged.notify_all();
}

// ---- Finders ----

NDIlib_find_instance_t RuntimeState::createFinder(const NDIlib_find_create_t& settings) {
    std::lock_guard<std::mutex> guard(lock);
    // The reference check comes first, so a creation refused for lack of initialize() does not use
    // up an armed Next failure.
    if (library.references == 0 || takeFailure(findFailure)) {
        return nullptr;
    }
    auto finder = std::make_shared<RuntimeFinder>(nextFinderId++, settings);
    // The handle is the object's own address, used as a key in the live map. Later calls look it
    // up there instead of dereferencing what the caller passes.
    const void* handle = finder.get();
    liveFinders[handle] = finder;
    finderRecords.push_back(finder);
    return const_cast<void*>(handle);
}

// An unknown or already destroyed handle is ignored.
void RuntimeState::destroyFinder(NDIlib_find_instance_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = liveFinders.find(handle);
    if (it == liveFinders.end()) {
        return;
    }
    // A thread inside waitForSources() holds its own pointer to this finder and learns of the end
    // through this mark, so it is set while the iterator is still valid and before the
    // notification.
    it->second->markDestroyed();
    liveFinders.erase(it);
    // Must come after the erase: pruning takes a record for destroyed when its handle is missing
    // from the live map.
    pruneRecordsLocked(finderRecords, liveFinders);
    // Wakes a thread still waiting on this finder.
    directoryChanged.notify_all();
}

std::vector<SourceEntry> RuntimeState::visibleSourcesLocked(const RuntimeFinder& finder) const {
    std::vector<SourceEntry> list;
    if (finder.showLocalSources()) {
        // Every sender of this runtime runs on this machine.
        for (const auto& sender : directory) {
            if (shareGroup(sender->groups(), finder.groups())) {
                SourceEntry entry;
                entry.name = sender->fullName();
                entry.url = sender->url();
                list.push_back(std::move(entry));
            }
        }
    }
    // Injected entries follow the real senders and skip both the local-source and the group
    // filter, so each finder sees them.
    list.insert(list.end(), injected.begin(), injected.end());
    return list;
}

const NDIlib_source_t* RuntimeState::currentSources(NDIlib_find_instance_t handle,
                                                    uint32_t* count) {
    std::lock_guard<std::mutex> guard(lock);
    const auto finder = findLive(liveFinders, handle);
    if (!finder) {
        *count = 0;
        return nullptr;
    }
    // Polled by finding threads: an unchanged directory gives the same array, built once.
    const NDIlib_source_t* sources =
        finder->publishedGeneration() == generation
            ? finder->published(count)
            : finder->publish(visibleSourcesLocked(*finder), generation, count);
    // The override changes the reported number alone, not the array. Zero counts as an override:
    // with two entries and a setting of 0, the caller gets the array and a count of 0.
    if (reportedSourceCount >= 0) {
        *count = static_cast<uint32_t>(reportedSourceCount);
    }
    return sources;
}

bool RuntimeState::waitForSources(NDIlib_find_instance_t handle, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> guard(lock);
    // This copy keeps the finder alive while the wait releases the lock and another thread may
    // destroy it.
    const auto finder = findLive(liveFinders, handle);
    if (!finder) {
        return false;
    }
    // The predicate runs with the lock held. Comparing generations first avoids building the
    // source list on wake-ups where nothing changed; once the number differs, takeIfChanged()
    // decides on the list itself.
    const bool changed = waitFor(directoryChanged, guard, timeoutMs, [&] {
        return finder->isDestroyed() ||
               (finder->reportedGeneration() != generation &&
                finder->takeIfChanged(visibleSourcesLocked(*finder), generation));
    });
    // Destruction ends the wait early but is reported as no change.
    return changed && !finder->isDestroyed();
}

// ---- Receivers ----

NDIlib_recv_instance_t RuntimeState::createReceiver(const NDIlib_recv_create_v3_t& settings) {
    std::lock_guard<std::mutex> guard(lock);
    if (library.references == 0 || takeFailure(recvFailure)) {
        return nullptr;
    }
    auto receiver = std::make_shared<RuntimeReceiver>(nextReceiverId++, settings, queueLimits);
    const void* handle = receiver.get();
    liveReceivers[handle] = receiver;
    receiverRecords.push_back(receiver);
    const NDIlib_source_t& source = settings.source_to_connect_to;
    // Both strings may be null in the API's struct; they become empty, since std::string cannot be
    // built from a null pointer.
    receiver->setTarget(source.p_ndi_name ? source.p_ndi_name : "",
                        source.p_url_address ? source.p_url_address : "");
    // Without a target the receiver stays idle until connect() is called.
    if (receiver->hasTarget()) {
        for (const auto& sender : directory) {
            if (receiver->matches(sender->fullName(), sender->url())) {
                attachLocked(receiver, sender);
                // The first match in publication order wins. Going on would attach a second
                // sender, though connectedTo has room for one per receiver.
                break;
            }
        }
    }
    return const_cast<void*>(handle);
}

void RuntimeState::destroyReceiver(NDIlib_recv_instance_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    const auto it = liveReceivers.find(handle);
    if (it == liveReceivers.end()) {
        return;
    }
    // Keeps the receiver alive after the erase, as detaching and shutting down still need it.
    const auto receiver = it->second;
    liveReceivers.erase(it);
    detachLocked(receiver.get());
    receiver->shutDown();
    pruneRecordsLocked(receiverRecords, liveReceivers);
}

// The result stays usable after the lock is released, though another thread may have destroyed the
// receiver by then; destruction shuts it down without freeing it under the caller.
std::shared_ptr<RuntimeReceiver> RuntimeState::receiver(NDIlib_recv_instance_t handle) const {
    std::lock_guard<std::mutex> guard(lock);
    return findLive(liveReceivers, handle);
}

// Does nothing when unconnected, so callers need not check. The sender is told before the map
// entry goes, because that entry may hold a reference the sender still needs.
void RuntimeState::detachLocked(RuntimeReceiver* receiver) {
    const auto it = connectedTo.find(receiver);
    if (it == connectedTo.end()) {
        return;
    }
    it->second->removeConnection(receiver);
    connectedTo.erase(it);
    receiver->setConnected(false, "");
}

// Expects an unconnected receiver: the map entry is overwritten, and a former sender would keep
// the receiver in its list. Callers detach first, check connectedTo, or have just created the
// receiver.
void RuntimeState::attachLocked(const std::shared_ptr<RuntimeReceiver>& receiver,
                                const std::shared_ptr<RuntimeSender>& sender) {
    sender->addConnection(receiver);
    connectedTo[receiver.get()] = sender;
    receiver->setConnected(true, sender->fullName());
    // What the sender announces to every new connection comes first.
    for (const auto& text : sender->connectionMetadata()) {
        MetadataDelivery frame;
        frame.text = text;
        frame.timecode = NDIlib_send_timecode_synthesize;
        sender->sendMetadataTo(*receiver, frame);
    }
}

// The other half of the search in connect(): that one looks for a sender already there, this one
// for receivers that asked before the sender came. Those already connected are left alone, even if
// they match.
void RuntimeState::connectWaitingReceiversLocked(const std::shared_ptr<RuntimeSender>& sender) {
    for (const auto& entry : liveReceivers) {
        const auto& receiver = entry.second;
        if (connectedTo.count(receiver.get()) == 0 &&
            receiver->matches(sender->fullName(), sender->url())) {
            attachLocked(receiver, sender);
        }
    }
}

void RuntimeState::connect(NDIlib_recv_instance_t handle, const NDIlib_source_t* source) {
    std::lock_guard<std::mutex> guard(lock);
    const auto receiver = findLive(liveReceivers, handle);
    if (!receiver) {
        return;
    }
    // Detaches even when the new target is the same source, so reconnecting delivers the sender's
    // connection metadata again. A null source, or one with no name and address, thus serves to
    // disconnect.
    detachLocked(receiver.get());
    const char* name = source ? source->p_ndi_name : nullptr;
    const char* url = source ? source->p_url_address : nullptr;
    receiver->setTarget(name ? name : "", url ? url : "");
    if (!receiver->hasTarget()) {
        return;
    }
    // A source not published yet is connected to when it appears.
    for (const auto& sender : directory) {
        if (receiver->matches(sender->fullName(), sender->url())) {
            attachLocked(receiver, sender);
            return;
        }
    }
}

bool RuntimeState::setTally(NDIlib_recv_instance_t handle, const NDIlib_tally_t& tally) {
    std::lock_guard<std::mutex> guard(lock);
    const auto receiver = findLive(liveReceivers, handle);
    if (!receiver) {
        return false;
    }
    // Stored in the receiver whether or not it is connected; the result tells that the handle is
    // live, not that a sender got the tally.
    receiver->setTally(tally);
    const auto it = connectedTo.find(receiver.get());
    if (it != connectedTo.end()) {
        it->second->updateTally(receiver.get(), tally);
    }
    return true;
}

bool RuntimeState::sendUpstream(NDIlib_recv_instance_t handle, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    const auto receiver = findLive(liveReceivers, handle);
    if (!receiver) {
        return false;
    }
    // Unlike setTally(), this fails without a connection, as the text would have nowhere to go.
    const auto it = connectedTo.find(receiver.get());
    if (it == connectedTo.end()) {
        return false;
    }
    it->second->receiveMetadata(text, recording);
    return true;
}

int RuntimeState::connectionCount(NDIlib_recv_instance_t handle) const {
    std::lock_guard<std::mutex> guard(lock);
    const auto receiver = findLive(liveReceivers, handle);
    return receiver && connectedTo.count(receiver.get()) ? 1 : 0;
}

void RuntimeState::countStrayFree() {
    std::lock_guard<std::mutex> guard(lock);
    ++strayFreeCount;
}

// ---- Senders ----

NDIlib_send_instance_t RuntimeState::createSender(const NDIlib_send_create_t& settings) {
    std::lock_guard<std::mutex> guard(lock);
    // The name is checked before takeFailure(), so a call without a name leaves an armed Next
    // failure for the following one.
    if (library.references == 0 || settings.p_ndi_name == nullptr ||
        settings.p_ndi_name[0] == '\0' || takeFailure(sendFailure)) {
        return nullptr;
    }
    // On a host called "studio", the name "Cam 1" becomes "studio (Cam 1)". The first sender gets
    // port 5961, the next 5962.
    const std::string fullName = hostName + " (" + settings.p_ndi_name + ")";
    const std::string url = "127.0.0.1:" + std::to_string(nextPort++);
    auto sender = std::make_shared<RuntimeSender>(nextSenderId++, settings, fullName, url);
    const void* handle = sender.get();
    liveSenders[handle] = sender;
    senderRecords.push_back(sender);
    // Listing, connecting and notifying happen under one lock, so a woken finder sees the sender
    // with its waiting receivers already attached.
    directory.push_back(sender);
    connectWaitingReceiversLocked(sender);
    directoryChangedLocked();
    return const_cast<void*>(handle);
}

void RuntimeState::destroySender(NDIlib_send_instance_t handle) {
    std::shared_ptr<RuntimeSender> sender;
    {
        std::lock_guard<std::mutex> guard(lock);
        // When two threads destroy the same handle, one gets the sender and shuts it down; the
        // other gets null and returns at once. The local pointer keeps the object alive after its
        // record is pruned.
        sender = unpublishLocked(handle);
    }
    // Outside the directory lock: this waits for a send in progress on another thread.
    if (sender) {
        sender->shutDown();
    }
}

std::shared_ptr<RuntimeSender> RuntimeState::unpublishLocked(NDIlib_send_instance_t handle) {
    const auto it = liveSenders.find(handle);
    if (it == liveSenders.end()) {
        return nullptr;
    }
    const auto sender = it->second;
    liveSenders.erase(it);
    pruneRecordsLocked(senderRecords, liveSenders);
    directory.erase(std::remove(directory.begin(), directory.end(), sender), directory.end());
    // Receivers keep asking for the source and reconnect when it is published again.
    for (auto c = connectedTo.begin(); c != connectedTo.end();) {
        if (c->second == sender) {
            // The key is a bare address that owns nothing, so the receiver is looked up among the
            // live ones before it is touched.
            const auto receiver = findLive(liveReceivers, c->first);
            if (receiver) {
                receiver->setConnected(false, "");
            }
            // erase() invalidates the current iterator and returns the next one, hence no
            // increment in this branch.
            c = connectedTo.erase(c);
        } else {
            ++c;
        }
    }
    sender->disconnectAll();
    directoryChangedLocked();
    return sender;
}

std::shared_ptr<RuntimeSender> RuntimeState::sender(NDIlib_send_instance_t handle) const {
    std::lock_guard<std::mutex> guard(lock);
    return findLive(liveSenders, handle);
}

void RuntimeState::clearConnectionMetadata(NDIlib_send_instance_t handle) {
    std::lock_guard<std::mutex> guard(lock);
    const auto sender = findLive(liveSenders, handle);
    if (sender) {
        sender->clearConnectionMetadata();
    }
}

// Stores the text for later connections and sends it to the present ones. Both happen under the
// lock attachLocked() runs under, so a receiver connecting meanwhile neither misses the text nor
// gets it twice.
void RuntimeState::addConnectionMetadata(NDIlib_send_instance_t handle, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    const auto sender = findLive(liveSenders, handle);
    if (!sender) {
        return;
    }
    sender->addConnectionMetadata(text);
    MetadataDelivery frame;
    frame.text = text;
    frame.timecode = NDIlib_send_timecode_synthesize;
    for (const auto& receiver : sender->connections()) {
        sender->sendMetadataTo(*receiver, frame);
    }
}

template <typename Records, typename Live>
void RuntimeState::pruneRecordsLocked(Records& records, const Live& live) {
    // With recording on and 1001 destroyed records, one goes; with recording off, all destroyed
    // ones go.
    const size_t keep = recording ? MaxDestroyedRecords : 0;
    size_t destroyed = 0;
    for (const auto& record : records) {
        destroyed += live.count(record.get()) == 0 ? 1 : 0;
    }
    // Erases from the front until the surplus is gone, stepping over live instances. Records are
    // in creation order, so the first to go is the one created earliest, not the one destroyed
    // earliest.
    for (auto it = records.begin(); it != records.end() && destroyed > keep;) {
        if (live.count(it->get()) == 0) {
            it = records.erase(it);
            --destroyed;
        } else {
            ++it;
        }
    }
}

// ---- Test controls ----

void RuntimeState::setRecording(bool on) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Set before the pruning below, which reads it: with recording off the limit is 0 and no
        // destroyed record survives.
        recording = on;
        calls.setOn(on);
        if (!on) {
            pruneRecordsLocked(finderRecords, liveFinders);
            pruneRecordsLocked(receiverRecords, liveReceivers);
            pruneRecordsLocked(senderRecords, liveSenders);
            // After the pruning these are the live senders, whose logs would otherwise outlast the
            // recording.
            for (const auto& sender : senderRecords) {
                sender->clearMetadataLog();
            }
        }
    }
    if (!on) {
        calls.clear();
    }
}

bool RuntimeState::isRecording() const {
    std::lock_guard<std::mutex> guard(lock);
    return recording;
}

// Nothing clears the flag again, not even reset(). It is atomic because entry points read it
// without taking the lock.
void RuntimeState::blockCalls() {
    blocked = true;
}

void RuntimeState::waitIfBlocked() const {
    while (blocked) {
        std::this_thread::sleep_for(std::chrono::hours(1));
    }
}

// Takes effect at the next initialize(); references already held stay valid. The same goes for
// setInitializeFails().
void RuntimeState::setCpuSupported(bool supported) {
    std::lock_guard<std::mutex> guard(lock);
    cpuSupported = supported;
}

void RuntimeState::setInitializeFails(bool fails) {
    std::lock_guard<std::mutex> guard(lock);
    initializeFails = fails;
}

// Here, as for receivers and senders, a new mode replaces the old one: setting Next twice before a
// creation still fails just one.
void RuntimeState::setFindCreateFailure(ndi_runtime_test::CreateFailure mode) {
    std::lock_guard<std::mutex> guard(lock);
    findFailure = mode;
}

void RuntimeState::setRecvCreateFailure(ndi_runtime_test::CreateFailure mode) {
    std::lock_guard<std::mutex> guard(lock);
    recvFailure = mode;
}

void RuntimeState::setSendCreateFailure(ndi_runtime_test::CreateFailure mode) {
    std::lock_guard<std::mutex> guard(lock);
    sendFailure = mode;
}

// Handed to receivers as they are created, in createReceiver().
void RuntimeState::setQueueLimits(const QueueLimits& limits) {
    std::lock_guard<std::mutex> guard(lock);
    queueLimits = limits;
}

// Values should fit in 32 bits, since currentSources() narrows them: 4294967296 would be reported
// as 0.
void RuntimeState::setReportedSourceCount(int64_t count) {
    std::lock_guard<std::mutex> guard(lock);
    reportedSourceCount = count;
}

// Null and empty are kept apart by the flags, as the strings alone cannot tell them from each
// other. The entry goes to finders only; receivers search the directory, so they cannot connect to
// it.
void RuntimeState::injectSource(const char* name, const char* url) {
    std::lock_guard<std::mutex> guard(lock);
    SourceEntry entry;
    entry.nameIsNull = name == nullptr;
    entry.name = name ? name : "";
    entry.urlIsNull = url == nullptr;
    entry.url = url ? url : "";
    injected.push_back(std::move(entry));
    directoryChangedLocked();
}

void RuntimeState::clearInjectedSources() {
    std::lock_guard<std::mutex> guard(lock);
    injected.clear();
    directoryChangedLocked();
}

std::vector<ndi_runtime_test::ReceiverInfo> RuntimeState::receiverInfos() const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<ndi_runtime_test::ReceiverInfo> result;
    for (const auto& receiver : receiverRecords) {
        auto info = receiver->info();
        // The handle is filled in for live instances, which is how a test tells them from
        // destroyed ones. Senders and finders below follow the same pattern.
        if (liveReceivers.count(receiver.get())) {
            info.instance = receiver.get();
        }
        result.push_back(std::move(info));
    }
    return result;
}

std::vector<ndi_runtime_test::SenderInfo> RuntimeState::senderInfos() const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<ndi_runtime_test::SenderInfo> result;
    for (const auto& sender : senderRecords) {
        auto info = sender->info();
        if (liveSenders.count(sender.get())) {
            info.instance = sender.get();
        }
        result.push_back(std::move(info));
    }
    return result;
}

std::vector<ndi_runtime_test::FinderInfo> RuntimeState::finderInfos() const {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<ndi_runtime_test::FinderInfo> result;
    for (const auto& finder : finderRecords) {
        auto info = finder->info();
        if (liveFinders.count(finder.get())) {
            info.instance = finder.get();
        }
        result.push_back(std::move(info));
    }
    return result;
}

ndi_runtime_test::LibraryState RuntimeState::libraryState() const {
    std::lock_guard<std::mutex> guard(lock);
    ndi_runtime_test::LibraryState state = library;
    // The live counts are taken from the maps at the time of asking and written to the copy; the
    // stored `library` does not track them.
    state.liveFinders = static_cast<int>(liveFinders.size());
    state.liveReceivers = static_cast<int>(liveReceivers.size());
    state.liveSenders = static_cast<int>(liveSenders.size());
    return state;
}

int64_t RuntimeState::strayFrees() const {
    std::lock_guard<std::mutex> guard(lock);
    return strayFreeCount;
}

// Brings switches, counters and records back to their starting values while live instances and
// their connections carry on. Recording, blocked calls and the port counter are left as they are.
void RuntimeState::reset() {
    {
        std::lock_guard<std::mutex> guard(lock);
        cpuSupported = true;
        initializeFails = false;
        findFailure = recvFailure = sendFailure = ndi_runtime_test::CreateFailure::None;
        queueLimits = QueueLimits();
        reportedSourceCount = -1;
        injected.clear();
        // Saved across the reset, because instances and callers from before still rely on it: at
        // zero, all further creations would be refused.
        const int references = library.references;
        library = ndi_runtime_test::LibraryState();
        library.references = references;
        strayFreeCount = 0;
        // Drops destroyed records even while recording, and keeps the order of the rest, which the
        // id calculation below depends on.
        auto keepLive = [](auto& records, const auto& live) {
            records.erase(std::remove_if(records.begin(), records.end(),
                                         [&](const auto& r) { return live.count(r.get()) == 0; }),
                          records.end());
        };
        keepLive(finderRecords, liveFinders);
        keepLive(receiverRecords, liveReceivers);
        keepLive(senderRecords, liveSenders);
        // Ids count on from the newest instance still alive.
        auto nextId = [](const auto& records) {
            // The last record has the highest id: with 2 and 5 still alive the next is 6, and with
            // none alive counting restarts at 1.
            return records.empty() ? uint64_t{1} : records.back()->id() + 1;
        };
        nextFinderId = nextId(finderRecords);
        nextReceiverId = nextId(receiverRecords);
        nextSenderId = nextId(senderRecords);
        for (const auto& receiver : receiverRecords) {
            receiver->resetCounters();
        }
        for (const auto& sender : senderRecords) {
            sender->resetCounters();
        }
        // Needed because the injected entries are gone; finders must rebuild their lists.
        directoryChangedLocked();
    }
    calls.clear();
}

}  // namespace ndi_runtime
