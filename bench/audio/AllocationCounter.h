#pragma once

#include <cstdint>

// Counts heap allocations (malloc, calloc, realloc, and the operator new built on them)
// made by the whole process and by the calling thread. Not available in sanitizer
// builds, whose runtimes own malloc.
namespace allocation_counter {

bool available();
uint64_t processAllocations();
uint64_t threadAllocations();

}  // namespace allocation_counter
