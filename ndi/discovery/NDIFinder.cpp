/*
 * Keeps a list of NDI sources current and lends it to the host for queries that span several
 * calls. A worker thread polls the runtime's finder and, when the result differs from the last
 * one, replaces the list and raises the changed flag; a caller can also search on its own thread.
 * instanceLock covers the finder, sourcesLock the list and the query's owner, waitLock the pause
 * between polls; instanceLock is taken before sourcesLock where both are needed. A query is a
 * recorded owner, not a held mutex: lockSources begins it, and the same thread finishes it with
 * unlockSources or endQuery.
 */
#include "ndi/discovery/NDIFinder.h"

#include <chrono>
#include <system_error>

#include "logging/Log.h"
#include "ndi/core/NDIRuntime.h"

namespace {

constexpr const char* Tag = "korvel NDI";

// The runtime may leave a name or address null, and a std::string must not be built from or
// compared with a null pointer.
const char* textOrEmpty(const char* text) {
    return text ? text : "";
}

// The sizes are compared first, so `entries` may be null when `count` is 0. Order matters: the
// same sources listed in another order count as different.
bool sameEntries(const NDIlib_source_t* entries, unsigned int count,
                 const std::vector<NDISource>& seen) {
    if (seen.size() != count)
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        if (seen[i].name != textOrEmpty(entries[i].p_ndi_name) ||
            seen[i].urlAddress != textOrEmpty(entries[i].p_url_address)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// No runtime finder is made here; the finding thread or findSources creates it on first use. The
// interval between polls starts at 1000 ms.
NDIFinder::NDIFinder()
    : sourcesChanged(false),
      finderInstance(nullptr),
      lastSources(nullptr),
      findingTimeout(1000),
      findingRunning(false),
      sourceCount(0),
      queryOwner(0),
      findingThreadId(std::thread::id()) {}

NDIFinder::~NDIFinder() {
    // A host that shuts down in the middle of a query, on this thread or another, leaves
    // nothing to wait for: the list goes with the finder.
    {
        // Dropping the owner also keeps stopFinding from throwing when this very thread holds the
        // query; an exception leaving a destructor would end the process.
        std::lock_guard<std::mutex> guard(sourcesLock);
        queryOwner = 0;
    }
    queryEnded.notify_all();
    stopFinding();
    releaseFinder();
}

// A number for the calling thread, given on its first call and kept for its life: the first thread
// to ask gets 1, the next 2. 0 is never handed out at the start, as it stands for "no query" in
// queryOwner. Unlike a std::thread::id, a token is not reused by a later thread.
uint64_t NDIFinder::currentThreadToken() {
    static std::atomic<uint64_t> nextToken{1};
    thread_local uint64_t token = 0;
    if (token == 0)
        token = nextToken.fetch_add(1);
    return token;
}

// Waits with `guard` on sourcesLock until no other thread owns the query; the caller's own query
// does not hold it up. The lock is released during the wait, so anything read from the list before
// the call must be read again. False only on the finding thread once it is told to stop; the lock
// is held on return either way.
bool NDIFinder::waitForQueryEnd(std::unique_lock<std::mutex>& guard) {
    const uint64_t self = currentThreadToken();
    const bool onFindingThread = findingThreadId.load() == std::this_thread::get_id();
    while (queryOwner != 0 && queryOwner != self) {
        // Without this way out, the join in stopFinding could last until the host's query ends or
        // reaches its limit.
        if (onFindingThread && !findingRunning)
            return false;
        // Worked out anew on each pass, because another thread may have begun a query of its own
        // since the last one.
        const auto limit = queryBegan + QueryLimit;
        if (std::chrono::steady_clock::now() < limit) {
            queryEnded.wait_until(guard, limit);
            continue;
        }
        // The former owner is not told: its later unlockSources or endQuery throws, since the
        // token no longer matches.
        queryOwner = 0;
        const long long held = static_cast<long long>(QueryLimit.count());
        // Logged without the lock: the host's log function may call back into discovery.
        guard.unlock();
        queryEnded.notify_all();
        KORVEL_LOG(korvel::logging::Warning, Tag,
                   "Source list query left open for more than %lld ms: taken back", held);
        // The loop tests the owner again, as another thread may have begun a query while the lock
        // was released.
        guard.lock();
    }
    return true;
}

bool NDIFinder::createFinder() {
    std::lock_guard<std::mutex> guard(instanceLock);
    return createFinderLocked();
}

// Needs instanceLock held. An earlier finder is destroyed first, which also empties the source
// list.
bool NDIFinder::createFinderLocked() {
    releaseFinderLocked();
    NDIlib_find_create_t settings;
    settings.show_local_sources = true;
    settings.p_groups = nullptr;
    settings.p_extra_ips = nullptr;
    finderInstance = NDIRuntime::api().NDIlib_find_create_v2(&settings);
    if (!finderInstance) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Failed to create NDI finder");
        return false;
    }
    return true;
}

void NDIFinder::releaseFinder() {
    std::lock_guard<std::mutex> guard(instanceLock);
    releaseFinderLocked();
}

void NDIFinder::releaseFinderLocked() {
    if (finderInstance)
        NDIRuntime::api().NDIlib_find_destroy(finderInstance);
    finderInstance = nullptr;
    lastSources = nullptr;
    clearSources();
}

// Empties the list once no other thread is querying it. False when the wait was given up, with the
// list left as it was.
bool NDIFinder::clearSources() {
    bool emptied = false;
    {
        std::unique_lock<std::mutex> guard(sourcesLock);
        // Forgotten so that nameless sources are reported again when the list is next filled.
        namelessSources = 0;
        if (sources.empty())
            return true;
        if (!waitForQueryEnd(guard))
            return false;
        // Tested again because the wait may have released the lock and let another thread change
        // the list.
        emptied = !sources.empty();
        sources.clear();
        sourceCount = 0;
    }
    // A host that copied the list must learn that those sources are gone.
    if (emptied)
        sourcesChanged = true;
    return true;
}

void NDIFinder::startFinding() {
    if (isFindingThreadRunning())
        return;
    // A thread that ended by itself (no runtime finder) still needs its join.
    stopFinding();
    KORVEL_LOG(korvel::logging::Verbose, Tag, "Starting finding thread ...");
    findingWorker.start([this] { findingLoop(); });
}

// Clears the flag, wakes the thread from both places where it can wait, then joins it. Throws when
// the calling thread owns the query.
void NDIFinder::stopFinding() {
    // Refused before anything changes: the host is inside its own query, which the
    // protocol forbids, and discovery goes on as before.
    if (findingWorker.hasThread() && ownsSources()) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "Cannot stop finding sources while the source list is locked");
    }
    {
        // Under the wait's lock, so the thread cannot miss the wake-up between its test
        // of the flag and its wait.
        std::lock_guard<std::mutex> guard(waitLock);
        findingWorker.requestStop();
    }
    stopRequested.notify_all();
    {
        // The same for a thread waiting for another thread's query to end.
        std::lock_guard<std::mutex> guard(sourcesLock);
    }
    queryEnded.notify_all();
    if (findingWorker.hasThread()) {
        KORVEL_LOG(korvel::logging::Verbose, Tag, "Stopping finding thread ...");
        findingWorker.join();
    }
}

bool NDIFinder::isFindingThreadRunning() const {
    return findingWorker.isRunning();
}

void NDIFinder::findingLoop() {
    // Tells waitForQueryEnd which thread may give up its wait on a stop.
    findingThreadId = std::this_thread::get_id();
    std::unique_lock<std::mutex> instance(instanceLock);
    if (!finderInstance && !createFinderLocked()) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Error finding sources: No NDI Finder created");
        // The thread object stays behind, so the next startFinding sees no running thread, joins
        // this one and tries again.
        findingRunning = false;
        findingThreadId = std::thread::id();
        return;
    }
    clearSources();
    // With nothing remembered, the first non-empty result counts as a change.
    lastSeenSources.clear();
    instance.unlock();

    while (findingRunning) {
        // Held while `entries` is read, so that no other thread can destroy the finder or ask it
        // for a new list meanwhile.
        instance.lock();
        if (!finderInstance)
            break;
        uint32_t count = 0;
        const NDIlib_source_t* entries =
            NDIRuntime::api().NDIlib_find_get_current_sources(finderInstance, &count);
        if (!entries)
            count = 0;
        // Compared by content: a source replaced by another within one cycle keeps the
        // count but is still a change.
        if (acceptSourceCount(count) && !sameEntries(entries, count, lastSeenSources)) {
            // Holds the runtime's list as it came, nameless entries included. With 3 entries of
            // which 1 is nameless, this has 3 and `sources` 2; comparing against `sources` would
            // find a change in every cycle.
            std::vector<NDISource> seen;
            seen.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                seen.emplace_back(textOrEmpty(entries[i].p_ndi_name),
                                  textOrEmpty(entries[i].p_url_address));
            }
            // Left for the next cycle when a stop ended the wait for the host's query.
            if (createSources(entries, count)) {
                lastSeenSources = std::move(seen);
                sourcesChanged = true;
            }
        }
        // Released before the pause so that findSources and releaseFinder need not wait out the
        // interval.
        instance.unlock();

        // The interval is re-read every cycle; the steady clock is immune to clock changes.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(findingTimeout.load());
        std::unique_lock<std::mutex> wait(waitLock);
        // Testing the flag keeps a spurious wake-up from cutting the interval short, and a stop
        // made before the wait from being missed.
        stopRequested.wait_until(wait, deadline, [this] { return !findingRunning; });
    }
    // Still held when the loop was left because the finder is gone.
    if (instance.owns_lock())
        instance.unlock();
    findingRunning = false;
    findingThreadId = std::thread::id();
}

// False for a list longer than MaxSources, which callers then leave unread. Both callers hold
// instanceLock, which oversizedLists needs, as it is not thread-safe by itself.
bool NDIFinder::acceptSourceCount(unsigned int count) {
    if (count > MaxSources) {
        if (oversizedLists.occurred()) {
            KORVEL_LOG(korvel::logging::Error, Tag,
                       "The NDI runtime lists %u sources, more than the %u taken: its lists are "
                       "left alone while they are that long",
                       count, MaxSources);
        }
        return false;
    }
    // Non-zero once per spell, after no overlong list came for the quiet time, so lengths that go
    // back and forth around the limit do not log each time.
    if (const uint64_t ignored = oversizedLists.passed()) {
        KORVEL_LOG(korvel::logging::Info, Tag,
                   "The NDI runtime's source list is taken again (%llu lists of more than %u "
                   "sources were left alone)",
                   static_cast<unsigned long long>(ignored), MaxSources);
    }
    return true;
}

// Replaces the list with the named entries; a null `entries` or a count of 0 empties it. False,
// with the old list kept, when a stop ended the wait. Raising sourcesChanged is left to the
// caller.
bool NDIFinder::createSources(const NDIlib_source_t* entries, unsigned int count) {
    std::unique_lock<std::mutex> guard(sourcesLock);
    if (!waitForQueryEnd(guard))
        return false;
    sources.clear();
    unsigned int invalid = 0;
    if (entries && count > 0) {
        for (unsigned int i = 0; i < count; ++i) {
            const char* name = entries[i].p_ndi_name;
            if (!name || name[0] == '\0') {
                ++invalid;
                continue;
            }
            sources.emplace_back(name, textOrEmpty(entries[i].p_url_address));
        }
    }
    sourceCount = static_cast<int>(sources.size());
    // Reported only when the number changes: 1 nameless source in two successive lists gives one
    // line, not two.
    const bool namelessChanged = invalid != namelessSources;
    namelessSources = invalid;
    // Logged without the lock: the host's log function may read the list.
    guard.unlock();
    if (namelessChanged && invalid > 0)
        KORVEL_LOG(korvel::logging::Error, Tag,
                   "Invalid NDI sender name: %u of the %u sources listed have no name and are "
                   "left out",
                   invalid, count);
    return true;
}

// Searches on the calling thread and returns the number of named sources. Returns 0, with the list
// untouched, when the runtime reports nothing within `timeout` milliseconds. instanceLock is held
// throughout, so the finding thread's polls pause meanwhile.
int NDIFinder::findSources(unsigned int timeout) {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!finderInstance && !createFinderLocked()) {
        KORVEL_LOG(korvel::logging::Error, Tag, "Error finding sources: No NDI Finder created");
        return 0;
    }
    unsigned int count = 0;
    lastSources = getSources(finderInstance, count, timeout);
    if (!lastSources || count == 0 || !acceptSourceCount(count)) {
        lastSources = nullptr;
        return 0;
    }
    createSources(lastSources, count);
    // The entries belong to the runtime, so the pointer is not kept past this use.
    lastSources = nullptr;
    return sourceCount;
}

const NDIlib_source_t* NDIFinder::getSources(void* instance, unsigned int& count,
                                             unsigned int timeout) {
    count = 0;
    if (!instance || !NDIRuntime::api().NDIlib_find_wait_for_sources(instance, timeout))
        return nullptr;
    uint32_t found = 0;
    const NDIlib_source_t* entries =
        NDIRuntime::api().NDIlib_find_get_current_sources(instance, &found);
    count = found;
    return entries;
}

// Gives -1 for an empty list, but the list's size for a name that is not in it: with 3 sources an
// unknown name gives 3. Test the result against both ends; getSource refuses either value.
int NDIFinder::getSourceIndex(const std::string& name) const {
    std::lock_guard<std::mutex> guard(sourcesLock);
    if (sources.empty())
        return -1;
    for (size_t i = 0; i < sources.size(); ++i) {
        if (sources[i].name == name)
            return static_cast<int>(i);
    }
    return static_cast<int>(sources.size());
}

int NDIFinder::getSourceCount() const {
    return sourceCount;
}

// A copy, so the caller can use it without a lock while the list is replaced.
std::vector<NDISource> NDIFinder::getSources() const {
    std::lock_guard<std::mutex> guard(sourcesLock);
    return sources;
}

bool NDIFinder::getSource(int index, NDISource& source) const {
    std::lock_guard<std::mutex> guard(sourcesLock);
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= sources.size())
        return false;
    source = sources[static_cast<size_t>(index)];
    return true;
}

const char* NDIFinder::getSourceName(int /*index*/) const {
    return nullptr;
}

// Begins a query for the calling thread, after waiting for another thread's to end. It keeps the
// list from being replaced; getSource and the other readers still work from any thread.
void NDIFinder::lockSources() {
    const uint64_t self = currentThreadToken();
    std::unique_lock<std::mutex> guard(sourcesLock);
    // The host's second lock without an unlock would wait for itself forever.
    if (queryOwner == self) {
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "Source list already locked by this thread");
    }
    waitForQueryEnd(guard);
    queryOwner = self;
    queryBegan = std::chrono::steady_clock::now();
}

// Ends the query and leaves sourcesChanged as it is, so a pending change is still reported;
// endQuery clears it.
void NDIFinder::unlockSources() {
    std::unique_lock<std::mutex> guard(sourcesLock);
    if (queryOwner != currentThreadToken()) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                                "Source list not locked by this thread");
    }
    queryOwner = 0;
    guard.unlock();
    queryEnded.notify_all();
}

void NDIFinder::endQuery() {
    std::unique_lock<std::mutex> guard(sourcesLock);
    if (queryOwner != currentThreadToken()) {
        throw std::system_error(std::make_error_code(std::errc::operation_not_permitted),
                                "Source list not locked by this thread");
    }
    // Cleared while the query is still owned. After the release, the finding thread could replace
    // the list and raise the flag, and clearing it then would lose that change.
    sourcesChanged = false;
    queryOwner = 0;
    guard.unlock();
    queryEnded.notify_all();
}

bool NDIFinder::ownsSources() const {
    std::lock_guard<std::mutex> guard(sourcesLock);
    return queryOwner == currentThreadToken();
}

unsigned int NDIFinder::getFindingTimeout() const {
    return findingTimeout;
}

// Takes effect from the next cycle: a pause already begun keeps the deadline it was given.
void NDIFinder::setFindingTimeout(unsigned int timeout) {
    findingTimeout = timeout;
}

bool NDIFinder::haveSourcesChanged() const {
    return sourcesChanged;
}

void NDIFinder::setSourcesChanged(bool changed) {
    sourcesChanged = changed;
}
