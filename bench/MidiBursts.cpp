/*
 * Builds the event timings for a burst and times bursts through a BenchHost. BurstOffsets spreads
 * stamps evenly and can shuffle them with a fixed seed. TimeMidiBursts queues one burst per block
 * at the host's clock, processes the block, and checks that the MIDI count matches.
 */
#include "MidiBursts.h"

#include "host/allocations/AllocationCount.h"

#include <utility>

namespace bench {

std::vector<uint32_t> BurstOffsets(int32_t count, int32_t spread, bool shuffled) {
    std::vector<uint32_t> offsets(count);
    // Computed in 64 bits so that k * spread cannot overflow. With 16 events over 64 samples the
    // offsets are 0, 4, 8 and so on; with 256 events, four events share each sample.
    for (int32_t k = 0; k < count; ++k) offsets[k] = static_cast<uint32_t>(static_cast<int64_t>(k) * spread / count);
    uint32_t lcg = 12345;
    if (shuffled)
        for (int32_t k = count - 1; k > 0; --k) {
            lcg = lcg * 1664525u + 1013904223u;
            // Fisher-Yates swaps driven by a fixed-seed LCG give the same order in every run.
            std::swap(offsets[k], offsets[lcg % (k + 1)]);
        }
    return offsets;
}

void TimeMidiBursts(benchmark::State& state, BenchHost& host, const std::vector<uint32_t>& offsets, int32_t block,
                    int warm_ups) {
    const int32_t count = static_cast<int32_t>(offsets.size());
    auto run_block = [&] {
        const uint32_t clock = host.Clock();
        for (int32_t k = 0; k < count; ++k) {
            TbEvent event = {clock + offsets[k], EVENT_MIDI, 0x403C90 | (1 + k % 15), 0, nullptr, nullptr};
            host.QueueEvent(event);
        }
        host.Process(block);
    };
    for (int warm_up = 0; warm_up < warm_ups; ++warm_up) run_block();
    // Taken after the warm-ups, so only timed bursts count toward the totals.
    const int64_t sent_before = host.MidiSent();
    const int64_t allocations_before = tbhost::HeapAllocations();
    for (auto _ : state) run_block();
    const int64_t events = state.iterations() * count;
    state.counters["allocs_per_event"] =
        static_cast<double>(tbhost::HeapAllocations() - allocations_before) / static_cast<double>(events);
    // Each queued event must have produced exactly one MIDI output request.
    if (host.MidiSent() - sent_before != events) state.SkipWithError("not every message came out");
    state.SetItemsProcessed(events);
}

}  // namespace bench
