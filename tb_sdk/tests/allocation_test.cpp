// Heap allocations of the event queue, counted over the whole process while
// the host stand-in drives the probe module through its real entry.
#include "host/allocations/AllocationCount.h"
#include "host/testing/CallTrace.h"
#include "probe_host.h"

#include <gtest/gtest.h>

using tbhost::HeapAllocations;
using tbhost::HostedModule;

namespace {

// One block's worth of every kind of event the queue holds: MIDI, pin
// events, commands that schedule calls, an unknown type, in and out of order.
void QueueBurstAndRun(HostedModule& host, int32_t events) {
    const uint32_t clock = host.Clock();
    for (int32_t i = 0; i < events; ++i) {
        const uint32_t stamp = clock + static_cast<uint32_t>(i % 2 == 0 ? i % 64 : 63 - i % 64);
        switch (i % 4) {
        case 0: host.QueueMidi(stamp, 0x90 | i); break;
        case 1: host.QueuePinEvent(stamp, probe::ENUM, Changed, i); break;
        case 2: probe::Command(host, stamp, probe::SCHEDULE, i % 7); break;
        default: host.QueueEvent(TbEvent{stamp, 5, 0, 0, nullptr, nullptr}); break;
        }
    }
    host.RunBlock(64);
    host.RunBlock(64);
    host.ClearCalls();
}

int64_t AllocationsFor(HostedModule& host, int32_t events) {
    const int64_t before = HeapAllocations();
    QueueBurstAndRun(host, events);
    return HeapAllocations() - before;
}

}  // namespace

// The count sees the module library's own allocations (its object and first
// chunk of queue nodes), so a zero below means what it says.
TEST(EventQueueMemory, TheCountSeesTheModuleLibrary) {
    const int64_t before = HeapAllocations();
    auto host = tbhost::CreateModule("tbprobe");
    EXPECT_GE(HeapAllocations() - before, 2);
}

// After a warm-up, bursts of every size up to the largest seen so far cost
// no allocation at all, whatever their order and kind.
TEST(EventQueueMemory, BurstsNoLargerThanAnEarlierOneAllocateNothing) {
    for (const char* library : {"tbprobe", "tbprobe_earlier"}) {
        SCOPED_TRACE(library);
        auto host = tbhost::CreateModule(library);
        tbhost::StartModule(*host, 500);
        QueueBurstAndRun(*host, 40);  // the stand-in's own call log reaches its size
        for (int32_t events : {1, 16, 40, 40, 7}) EXPECT_EQ(0, AllocationsFor(*host, events)) << events;
        QueueBurstAndRun(*host, 1000);
        for (int32_t events : {1000, 256, 1, 999}) EXPECT_EQ(0, AllocationsFor(*host, events)) << events;
    }
}
