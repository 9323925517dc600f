#pragma once

#include <mutex>

// The lock under which a pixel or audio buffer frees its memory. The buffer's owner may
// destroy it while another thread holds its lock (the sender, while the runtime may still
// read the memory): then `warning` is logged at warning level and the memory is freed only
// once that thread lets go, never under it.
std::unique_lock<std::recursive_mutex> lockForDestroy(std::recursive_mutex& mutex,
                                                      const char* warning);
