#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ndi_runtime/NdiRuntime.h"
#include "platform/ndi_runtime/NdiRuntimeTestControls.h"
#include "platform/ndi_runtime/inprocess/CallJournal.h"
#include "platform/ndi_runtime/inprocess/RuntimeFinder.h"
#include "platform/ndi_runtime/inprocess/RuntimeReceiver.h"
#include "platform/ndi_runtime/inprocess/RuntimeSender.h"

namespace ndi_runtime {

// The process-wide runtime: the library's reference count, the directory of published
// senders, the live instances behind the handles, the connections between receivers and
// senders, the test switches and the records tests read.
//
// Lock order: the directory lock, then a sender's lock, then a receiver's lock. Frame
// delivery and capture take only the instance locks.
class RuntimeState {
public:
    static RuntimeState& instance();

    RuntimeState();
    RuntimeState(const RuntimeState&) = delete;
    RuntimeState& operator=(const RuntimeState&) = delete;

    CallJournal& journal() { return calls; }
    // "recv#3", "send#1", "find#2"; "null" for a null handle, "...#?" for one never created.
    std::string label(const void* handle) const;

    bool initialize();
    void destroy();
    bool isCpuSupported() const;

    NDIlib_find_instance_t createFinder(const NDIlib_find_create_t& settings);
    void destroyFinder(NDIlib_find_instance_t handle);
    const NDIlib_source_t* currentSources(NDIlib_find_instance_t handle, uint32_t* count);
    bool waitForSources(NDIlib_find_instance_t handle, uint32_t timeoutMs);

    NDIlib_recv_instance_t createReceiver(const NDIlib_recv_create_v3_t& settings);
    void destroyReceiver(NDIlib_recv_instance_t handle);
    std::shared_ptr<RuntimeReceiver> receiver(NDIlib_recv_instance_t handle) const;
    void connect(NDIlib_recv_instance_t handle, const NDIlib_source_t* source);
    bool setTally(NDIlib_recv_instance_t handle, const NDIlib_tally_t& tally);
    bool sendUpstream(NDIlib_recv_instance_t handle, const std::string& text);
    int connectionCount(NDIlib_recv_instance_t handle) const;

    NDIlib_send_instance_t createSender(const NDIlib_send_create_t& settings);
    void destroySender(NDIlib_send_instance_t handle);
    std::shared_ptr<RuntimeSender> sender(NDIlib_send_instance_t handle) const;
    void clearConnectionMetadata(NDIlib_send_instance_t handle);
    void addConnectionMetadata(NDIlib_send_instance_t handle, const std::string& text);

    // A free on a handle that is no live receiver.
    void countStrayFree();

    // The newest records of destroyed instances kept of each kind while recording.
    static constexpr size_t MaxDestroyedRecords = 1000;

    // Test controls.
    void setRecording(bool on);
    bool isRecording() const;
    void setCpuSupported(bool supported);
    // Every entry point asks first; once blocked, it never returns.
    void blockCalls();
    void waitIfBlocked() const;
    void setInitializeFails(bool fails);
    void setFindCreateFailure(ndi_runtime_test::CreateFailure mode);
    void setRecvCreateFailure(ndi_runtime_test::CreateFailure mode);
    void setSendCreateFailure(ndi_runtime_test::CreateFailure mode);
    void setQueueLimits(const QueueLimits& limits);
    // Below 0: finders report the number of entries they hand out.
    void setReportedSourceCount(int64_t count);
    void injectSource(const char* name, const char* url);
    void clearInjectedSources();
    std::vector<ndi_runtime_test::ReceiverInfo> receiverInfos() const;
    std::vector<ndi_runtime_test::SenderInfo> senderInfos() const;
    std::vector<ndi_runtime_test::FinderInfo> finderInfos() const;
    ndi_runtime_test::LibraryState libraryState() const;
    int64_t strayFrees() const;
    const std::string& machineName() const { return hostName; }
    void reset();

private:
    static bool takeFailure(ndi_runtime_test::CreateFailure& mode);
    std::vector<SourceEntry> visibleSourcesLocked(const RuntimeFinder& finder) const;
    void detachLocked(RuntimeReceiver* receiver);
    void attachLocked(const std::shared_ptr<RuntimeReceiver>& receiver,
                      const std::shared_ptr<RuntimeSender>& sender);
    void connectWaitingReceiversLocked(const std::shared_ptr<RuntimeSender>& sender);
    void directoryChangedLocked();
    std::shared_ptr<RuntimeSender> unpublishLocked(NDIlib_send_instance_t handle);
    // After an instance was destroyed: its record goes unless recording, which keeps the
    // newest destroyed ones.
    template <typename Records, typename Live>
    void pruneRecordsLocked(Records& records, const Live& live);

    CallJournal calls;
    const std::string hostName;

    mutable std::mutex lock;
    std::condition_variable directoryChanged;
    // Counts the changes of what finders list: senders published and gone, injected entries.
    uint64_t generation = 0;

    std::atomic<bool> blocked{false};
    bool recording = false;
    bool cpuSupported = true;
    bool initializeFails = false;
    ndi_runtime_test::CreateFailure findFailure = ndi_runtime_test::CreateFailure::None;
    ndi_runtime_test::CreateFailure recvFailure = ndi_runtime_test::CreateFailure::None;
    ndi_runtime_test::CreateFailure sendFailure = ndi_runtime_test::CreateFailure::None;
    QueueLimits queueLimits;
    int64_t reportedSourceCount = -1;
    ndi_runtime_test::LibraryState library;
    int64_t strayFreeCount = 0;

    uint64_t nextFinderId = 1;
    uint64_t nextReceiverId = 1;
    uint64_t nextSenderId = 1;
    int nextPort = 5961;  // never reset, so an address is never given twice

    // Live instances by handle; senders also in publication order.
    std::map<const void*, std::shared_ptr<RuntimeFinder>> liveFinders;
    std::map<const void*, std::shared_ptr<RuntimeReceiver>> liveReceivers;
    std::map<const void*, std::shared_ptr<RuntimeSender>> liveSenders;
    std::vector<std::shared_ptr<RuntimeSender>> directory;
    std::vector<SourceEntry> injected;
    std::map<const RuntimeReceiver*, std::shared_ptr<RuntimeSender>> connectedTo;

    // The instances since the last reset, in creation order: the live ones, and while
    // recording the destroyed ones. A kept object keeps its address, so a stale handle of a
    // recorded instance never aliases a new one.
    std::vector<std::shared_ptr<RuntimeFinder>> finderRecords;
    std::vector<std::shared_ptr<RuntimeReceiver>> receiverRecords;
    std::vector<std::shared_ptr<RuntimeSender>> senderRecords;
};

}  // namespace ndi_runtime
