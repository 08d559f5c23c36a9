#include "host/allocations/AllocationCount.h"

#include <atomic>

namespace tbhost {

namespace {

std::atomic<bool> g_available{false};
std::atomic<bool> g_counting{false};
std::atomic<uint64_t> g_count{0};

}  // namespace

void DeclareAllocationCounting() {
    g_available = true;
}

void NoteAllocation() {
    if (g_counting.load(std::memory_order_relaxed)) g_count.fetch_add(1, std::memory_order_relaxed);
}

bool AllocationCountingAvailable() {
    return g_available;
}

uint64_t CountedAllocations() {
    return g_count;
}

void ResetAllocationCount() {
    g_count = 0;
}

// Relaxed, as the allocations are noted: the flag orders nothing else, and
// a host callback passes through here on every request a module makes.
AllocationCountScope::AllocationCountScope(AllocationCounting state)
    : m_was_counting(g_counting.exchange(state == AllocationCounting::On, std::memory_order_relaxed)) {}

AllocationCountScope::~AllocationCountScope() {
    g_counting.store(m_was_counting, std::memory_order_relaxed);
}

}  // namespace tbhost
