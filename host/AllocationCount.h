// Counting of heap allocations made by module code during processing calls.
// A process that replaces the global allocator (the check runner does, see
// host/runner/CountingAllocator.cpp) reports each allocation here; elsewhere
// counting is not available. Module libraries that carry their own copy of
// the C++ runtime (Win32 DLLs linked statically) allocate past the
// replacement, so there the count stays unavailable too.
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

// Counts allocations while it lives.
class CountAllocations {
public:
    CountAllocations();
    ~CountAllocations();
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;

private:
    bool m_was_counting;
};

// Stops counting while it lives: the host's own work inside a processing
// call (answering the module's callback) is not the module's allocation.
class PauseAllocationCount {
public:
    PauseAllocationCount();
    ~PauseAllocationCount();
    PauseAllocationCount(const PauseAllocationCount&) = delete;
    PauseAllocationCount& operator=(const PauseAllocationCount&) = delete;

private:
    bool m_was_counting;
};

}  // namespace tbhost
