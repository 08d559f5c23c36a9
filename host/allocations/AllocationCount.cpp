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

AllocationCountScope::AllocationCountScope(AllocationCounting state)
    : m_was_counting(g_counting.exchange(state == AllocationCounting::On)) {}

AllocationCountScope::~AllocationCountScope() {
    g_counting = m_was_counting;
}

}  // namespace tbhost
