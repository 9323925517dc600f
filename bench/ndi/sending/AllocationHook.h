#pragma once

#include <cstdint>

// Counts every heap allocation of the process (malloc, calloc, realloc and the operator
// new built on them) by replacing the C heap's entry points. Not in sanitizer builds,
// whose runtimes own the heap.
namespace allocation_hook {

bool available();
uint64_t allocations();

}  // namespace allocation_hook
