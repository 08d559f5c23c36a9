// Counting of heap allocations made by module code during processing calls.
// A process that replaces the global allocator (the check runner and every
// test program do, see host/testing/AllocationCount.cpp) reports each
// allocation here; elsewhere counting is not available. Module libraries
// that carry their own copy of the C++ runtime (Win32 DLLs linked
// statically) allocate past the replacement, so there the count stays
// unavailable too.
#pragma once

#include <stdint.h>

namespace tbhost {

// Called by a replaced allocator once, at start-up, and on every allocation.
void DeclareAllocationCounting();
void NoteAllocation();

bool AllocationCountingAvailable();
// Allocations noted since the last reset while counting was on.
uint64_t CountedAllocations();
void ResetAllocationCount();

enum class AllocationCounting { On, Off };

// Sets whether allocations are counted while it lives, and restores the
// former state after: On around a module's processing call, Off around the
// host's own work inside one (answering the module's callback), which is not
// the module's allocation.
class AllocationCountScope {
public:
    explicit AllocationCountScope(AllocationCounting state);
    ~AllocationCountScope();
    AllocationCountScope(const AllocationCountScope&) = delete;
    AllocationCountScope& operator=(const AllocationCountScope&) = delete;

private:
    bool m_was_counting;
};

}  // namespace tbhost
