#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// What the steady-loop benchmark needs from the runtime it is linked with.
namespace steady_loop {

// The runtime library the plug-in code binds.
const char* runtimeLibrary();

// Receivers connected to the sender for the length of a run; they go with the object.
class Receivers {
public:
    virtual ~Receivers() = default;
    // From now on every frame is taken off their queues as a host would take it (capture,
    // then free); until then the queues fill up to their bounds.
    virtual void startTaking() = 0;
};

// Connects `count` receivers to the sender published as `name` (none where the runtime needs
// none); null when it could not.
std::unique_ptr<Receivers> connectReceivers(const std::string& name, int count);
// The receiver counts worth a run with this runtime.
std::vector<int> receiverCounts();
// Which runtime the program was linked with, for the report.
const char* runtimeName();
// Video frames the runtime took from the sender published as `name` so far; -1 when it
// cannot tell.
int64_t videoFramesSent(const std::string& name);

}  // namespace steady_loop
