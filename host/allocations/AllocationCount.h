// Counting of heap allocations. A program that links the counting allocator
// (the `allocation_count` library, CountingAllocator.cpp: the check runner,
// the benchmarks and every test program on Linux do) replaces the global
// operator new, and the module libraries it loads on Linux bind their
// operator new to that replacement. Every allocation is then counted in all
// (HeapAllocations) and, while an AllocationCountScope is On, for the
// validator's allocation check. Elsewhere counting is not available: module
// libraries that carry their own copy of the C++ runtime (Win32 DLLs linked
// statically) allocate past the replacement.
#pragma once

#include <stdint.h>

namespace tbhost {

// Allocations through any form of operator new since the program started.
// Defined by the counting allocator only: a program that calls it links it.
int64_t HeapAllocations();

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
