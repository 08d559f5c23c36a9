// The global allocator of the programs that count allocations: the C++
// runtime's, with every allocation counted (see AllocationCount.h).
#include "host/allocations/AllocationCount.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Counts every call to Allocate, including ones where malloc then fails; relaxed ordering, since
// the count orders no other memory.
std::atomic<int64_t> g_allocations{0};

// Declares the counting before main runs.
const bool g_declared = (tbhost::DeclareAllocationCounting(), true);

void* Allocate(std::size_t size) noexcept {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    tbhost::NoteAllocation();
    // A zero-byte request still asks malloc for one byte, so operator new(0) yields a distinct
    // non-null pointer whenever memory is available.
    return std::malloc(size != 0 ? size : 1);
}

// The throwing forms turn a null from malloc into std::bad_alloc; the nothrow forms hand the null
// back unchanged.
void* AllocateOrThrow(std::size_t size) {
    void* p = Allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

int64_t tbhost::HeapAllocations() {
    return g_allocations.load(std::memory_order_relaxed);
}

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size);
}
// Every delete form frees with std::free, matching the malloc in Allocate; the sized and nothrow
// forms ignore their extra argument.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
