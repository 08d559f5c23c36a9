// Counts the heap allocations of the whole process: the program replaces the
// global operator new (link AllocationCount.cpp into it), and on Linux the
// module libraries it loads bind their operator new to that replacement.
// Win32 module DLLs carry their own runtime, so their allocations are not
// seen there.
#pragma once

#include <stdint.h>

namespace tbhost {

// Allocations through any form of operator new since the program started.
int64_t HeapAllocations();

}  // namespace tbhost
