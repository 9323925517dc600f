#pragma once

// The process-wide manager of the NDI runtime: initialises and shuts it down, owns the
// source finder and keeps the registries of receivers and senders.

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "ndi/core/NDIRecords.h"
#include "platform/os/SharedMutex.h"

class NDIFinder;
class NDIReceiver;
class NDISender;

class NDILibrary {
public:
    NDILibrary();
    // Releases senders, receivers, then the finder; the runtime is left as it is.
    ~NDILibrary();
    NDILibrary(const NDILibrary&) = delete;
    NDILibrary& operator=(const NDILibrary&) = delete;

    // ---- Lifecycle and runtime ----

    bool initialize();
    // Ends discovery, destroys all receivers and senders, then shuts the runtime down: at
    // once, or, while the host still holds a frame of a receiver instance, when its end
    // event gives the frame back.
    void shutDown();
    bool isInitialized() const;
    // Owned by the runtime.
    const char* GetNDIversion();

    // ---- Discovery (forwarded to the finder) ----
    // Without a finder, the queries answer false / 0 / an empty list and the lock
    // operations do nothing; hasFinder() lets the exports report that as a failure.

    bool hasFinder() const;
    // Creates the finder if there is none, sets its polling interval and starts it.
    void startFindingSources(int timeout);
    void stopFindingSources();
    bool haveSourcesChanged();
    int updateSources(int timeout);
    int getSourceCount();
    // Copies, taken under the list's lock; consistent with each other only inside a query.
    std::vector<NDISource> getNDISources() const;
    // False, with `source` untouched, when `index` is out of range or there is no finder.
    bool getNDISource(int index, NDISource& source) const;
    void beginQuerySources();
    // Clears the changed flag and ends the query; a thread that holds no query gets the
    // finder's std::system_error and the flag stays as it was.
    void endQuerySources();

    // ---- Receiver registry ----

    std::shared_ptr<NDIReceiver> createReceiver(const NDISource& source,
                                                const NDIReceiverSettings& settings);
    bool destroyReceiver(const int& id);
    bool destroyReceiver(const NDISource& source);
    void destroyReceivers();
    std::shared_ptr<NDIReceiver> getReceiver(int id);
    // The receiver of that source with the lowest id.
    std::shared_ptr<NDIReceiver> getReceiver(const NDISource& source);
    bool receiverExists(const int& id);
    bool receiverExists(const NDISource& source);

    // ---- Sender registry (safe to call from several threads) ----

    std::shared_ptr<NDISender> createSender(const char* name);
    std::shared_ptr<NDISender> createSender(const char* name, const NDISenderSettings& settings,
                                            const VideoDescription& description);
    bool destroySender(int id);
    bool destroySender(const char* name);
    void destroySenders();
    std::shared_ptr<NDISender> getSender(int id) const;
    std::shared_ptr<NDISender> getSender(const char* name) const;
    // A copy of the registry: the map itself may change under a reader.
    std::map<int, std::shared_ptr<NDISender>> getSenders() const;
    bool senderExists(int id) const;
    bool senderExists(const char* name) const;

private:
    using SenderMap = std::map<int, std::shared_ptr<NDISender>>;
    using ReceiverMap = std::map<int, std::shared_ptr<NDIReceiver>>;

    // The first entry, in id order, of that source; receiversLock is held.
    ReceiverMap::iterator findReceiverLocked(const NDISource& source);

    // The steps both createSender overloads share; settings and description, when given,
    // are set before the send instance is created, so it is created with them.
    std::shared_ptr<NDISender> addSender(const char* name, const NDISenderSettings* settings,
                                         const VideoDescription* description);
    // Removes and releases the first sender that `match` accepts; false when none does.
    // Logs the sender's own name unless `loggedName` is given.
    template <typename Match>
    bool removeSender(Match&& match, const char* loggedName);

    bool initialized;
    std::shared_ptr<NDIFinder> finder;
    korvel::os::SharedMutex receiversLock;
    ReceiverMap receivers;
    std::map<int, std::shared_ptr<NDISender>> senders;
    // Guards `senders`, held only for the map itself so that lookups never wait for the
    // runtime.
    mutable std::mutex sendersLock;
    // Serialises creations and destructions (which talk to the runtime), so a name test
    // and the insertion that follows it are one step. Taken before sendersLock.
    std::mutex sendersChangeLock;
};

// The one instance of the loaded library; empty once it was released at unload or exit.
std::shared_ptr<NDILibrary> getNDILibrary();
// Once the runtime is bound: makes the process's exit release the library's objects before
// that runtime's own exit-time teardown runs.
void releaseAtExitBeforeRuntime();
