#pragma once

#include <string>

// What the steady-loop benchmark needs from the runtime it is linked with.
namespace steady_loop {

// The runtime library the plug-in code binds.
const char* runtimeLibrary();

// Connects a receiver to the sender published as `name`; a handle to destroy, or null
// when the runtime needs none.
void* connectReceiver(const std::string& name);
void disconnectReceiver(void* receiver);
// Which runtime the program was linked with, for the report.
const char* runtimeName();

}  // namespace steady_loop
