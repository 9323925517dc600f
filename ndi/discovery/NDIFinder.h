#pragma once

// Keeps the list of NDI sources current: a finding thread polls the runtime's
// finder and rebuilds the list when the runtime's list changes, raising a flag the
// host polls. The host copies the list inside a query (lockSources/unlockSources),
// during which the list is not rebuilt.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ndi/core/NDIRecords.h"
#include "ndi/core/RepeatedCondition.h"
#include "ndi/core/WorkerThread.h"
#include "platform/ndi_runtime/NdiRuntime.h"

class NDIFinder {
public:
    // How long a query may keep the list from being rebuilt, and from other threads'
    // queries, before one of them takes it back (a host thread that ended, or forgot
    // its EndQuerySources, would otherwise stop discovery for good).
    static constexpr std::chrono::milliseconds QueryLimit{5000};
    // The most sources taken from the runtime's list. Its count is outside input: a list
    // said to be longer is left alone (the last list stays), as nothing can be read safely
    // from an array whose length is not known.
    static constexpr unsigned int MaxSources = 65536;

    NDIFinder();
    // Stops and joins the finding thread before the runtime finder goes; a query still
    // open, on any thread, ends with the finder.
    ~NDIFinder();
    NDIFinder(const NDIFinder&) = delete;
    NDIFinder& operator=(const NDIFinder&) = delete;

    bool createFinder();
    // Destroys the runtime finder and empties the list (a non-empty list counts as changed).
    void releaseFinder();

    void startFinding();
    // Wakes the thread from its wait between polls, or for the list, and joins it. Throws
    // std::system_error, changing nothing, when the calling thread holds a query.
    void stopFinding();

    // One-shot discovery on the caller's thread: the number of sources after a rebuild,
    // or 0 when nothing changed within the timeout.
    int findSources(unsigned int timeout);

    // Every read below takes the list's lock for the length of the call, inside a query
    // or not; only a query keeps several reads consistent with each other.

    // -1 on an empty list; the number of sources when no source has that name.
    int getSourceIndex(const std::string& name) const;
    // Safe without the lock; consistent with the other reads inside a query.
    int getSourceCount() const;
    // A copy of the list.
    std::vector<NDISource> getSources() const;
    // A copy of entry `index`; false, with `source` untouched, when it is out of range.
    bool getSource(int index, NDISource& source) const;
    // Not kept by this finder: always null.
    const char* getSourceName(int index) const;

    // The host's query. It belongs to the thread that opened it, told apart exactly (thread
    // ids are reused, these tokens are not). Opening a second query on the same thread, or
    // ending one on a thread that holds none, throws std::system_error and changes nothing.
    // Another thread's query is waited for, up to QueryLimit from its start; an older one
    // is reported and taken back.
    void lockSources();
    void unlockSources();
    // Clears the changed flag and ends the query as one step, so that a rebuild cannot fall
    // between the two; throws like unlockSources, without clearing the flag.
    void endQuery();
    // True when the calling thread holds the query.
    bool ownsSources() const;

    unsigned int getFindingTimeout() const;
    // A running thread uses a new value from its next cycle on.
    void setFindingTimeout(unsigned int timeout);

    bool haveSourcesChanged() const;
    void setSourcesChanged(bool changed);

private:
    bool isFindingThreadRunning() const;
    void findingLoop();
    // False when a stop of the finding thread ended its wait for a query: nothing changed.
    bool createSources(const NDIlib_source_t* entries, unsigned int count);
    const NDIlib_source_t* getSources(void* instance, unsigned int& count, unsigned int timeout);

    // Empties the list, raising the changed flag when it held sources. False as above.
    bool clearSources();
    // False, after a line when such lists start to come, for a count above MaxSources; the
    // first sane count after them logs how many were left alone. Callers hold instanceLock.
    bool acceptSourceCount(unsigned int count);

    // Called with sourcesLock held through `guard`, before the list is changed: waits until
    // no other thread's query is open, taking back one older than the limit. On the finding
    // thread a stop ends the wait: false then.
    bool waitForQueryEnd(std::unique_lock<std::mutex>& guard);
    // Identifies the calling thread for the life of the process; never 0.
    static uint64_t currentThreadToken();

    // Callers hold instanceLock.
    bool createFinderLocked();
    void releaseFinderLocked();

    // Written by the finding thread, cleared by the host: atomic.
    std::atomic<bool> sourcesChanged;
    NDIlib_find_instance_t finderInstance;
    const NDIlib_source_t* lastSources;
    std::atomic<unsigned int> findingTimeout;
    std::vector<NDISource> sources;
    std::atomic<bool> findingRunning;
    // The wait between polls ends early when the thread is stopped: with an interval as
    // long as the host may pass, a stop would otherwise wait for weeks.
    std::mutex waitLock;
    std::condition_variable stopRequested;
    // Guards sources and the query state; held only within a call, never across calls.
    mutable std::mutex sourcesLock;
    std::shared_ptr<std::thread> findingThread;

    // Guards finderInstance and lastSources: the runtime's array is valid only until the
    // next call on the finder, so queries and copies on one finder never overlap.
    std::mutex instanceLock;
    // sources.size(), published under sourcesLock so the count can be read without it.
    std::atomic<int> sourceCount;
    // The runtime's list as the finding thread last saw it (entries without a name
    // included), so a change is detected by content and an unchanged list is left alone.
    // Finding thread only.
    std::vector<NDISource> lastSeenSources;
    // Lists of more than MaxSources entries, under instanceLock.
    RepeatedCondition oversizedLists{std::chrono::seconds(0)};
    // Entries without a name in the last list built, so each change of that number is
    // logged once, not every entry of every rebuild. Under sourcesLock.
    unsigned int namelessSources = 0;
    // The query: the token of the thread that holds it (0: none) and when it began, under
    // sourcesLock. queryEnded is signalled when it ends and when the thread is stopped.
    uint64_t queryOwner;
    std::chrono::steady_clock::time_point queryBegan;
    std::condition_variable queryEnded;
    // The finding thread, so that its waits for a query can be ended by a stop.
    std::atomic<std::thread::id> findingThreadId;
    // Starts, stops and joins findingThread beside findingRunning.
    WorkerThread findingWorker{findingRunning, findingThread};
};
