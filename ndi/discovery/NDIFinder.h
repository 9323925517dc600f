#pragma once

// Keeps the list of NDI sources current: a finding thread polls the runtime's
// finder and rebuilds the list when the runtime's list changes, raising a flag the
// host polls. The host copies the list under sourcesLock (lockSources/unlockSources).

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ndi/core/NDIRecords.h"
#include "platform/ndi_runtime/NdiRuntime.h"

class NDIFinder {
public:
    NDIFinder();
    // Stops and joins the finding thread before the runtime finder goes; a source list
    // still locked by the destroying thread is unlocked first.
    ~NDIFinder();
    NDIFinder(const NDIFinder&) = delete;
    NDIFinder& operator=(const NDIFinder&) = delete;

    bool createFinder();
    // Destroys the runtime finder and empties the list (a non-empty list counts as changed).
    void releaseFinder();

    void startFinding();
    // Wakes the thread from its wait between polls and joins it. Throws std::system_error when the
    // calling thread holds the source list.
    void stopFinding();

    // One-shot discovery on the caller's thread: the number of sources after a rebuild,
    // or 0 when nothing changed within the timeout.
    int findSources(unsigned int timeout);

    // -1 on an empty list; the number of sources when no source has that name.
    int getSourceIndex(const std::string& name) const;
    // Safe without the lock; consistent with getSources() while the lock is held.
    int getSourceCount() const;
    // Read it only while holding the lock.
    const std::vector<NDISource>& getSources() const;
    // Not kept by this finder: always null.
    const char* getSourceName(int index) const;

    // The lock is not recursive and belongs to the thread that took it: locking twice, or
    // unlocking from a thread that does not hold it, throws std::system_error.
    void lockSources();
    void unlockSources();

    unsigned int getFindingTimeout() const;
    // A running thread uses a new value from its next cycle on.
    void setFindingTimeout(unsigned int timeout);

    bool haveSourcesChanged() const;
    void setSourcesChanged(bool changed);

private:
    bool isFindingThreadRunning() const;
    void findingLoop();
    void createSources(const NDIlib_source_t* entries, unsigned int count);
    const NDIlib_source_t* getSources(void* instance, unsigned int& count, unsigned int timeout);

    // Empties the list, raising the changed flag when it held sources.
    void clearSources();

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
    std::mutex sourcesLock;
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
    // The thread holding sourcesLock through lockSources, or none.
    std::atomic<std::thread::id> sourcesLockOwner;
};
