// A DLL built as the plug-ins are built: one static owner whose destructor stops and joins
// its WorkerThread, as the capture plug-in's objects do at unload. Its worker ends by itself
// after the time the host asks for, as a capture thread does when its duplication is lost.
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ndi/core/WorkerThread.h"

namespace {

struct Owner {
    std::atomic<bool> running{false};
    std::shared_ptr<std::thread> thread;
    WorkerThread worker{running, thread};
    ~Owner() {
        worker.requestStop();
        worker.join();
    }
};

Owner owner;

}  // namespace

extern "C" __declspec(dllexport) void StartSelfEndingWorker(unsigned milliseconds) {
    owner.worker.start([milliseconds] { ::Sleep(milliseconds); });
}
