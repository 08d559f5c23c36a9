// Bursts of MIDI events through a module's event queue, timed: the events
// handed over with DISPATCH_QUEUE_EVENT, then the processing call that
// delivers them.
#pragma once

#include "BenchHost.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace bench {

// The offsets from a block's start of `count` stamps spread evenly over
// `spread` samples (several to a sample when there are more events than
// samples), in time order or shuffled, the same in every run.
std::vector<uint32_t> BurstOffsets(int32_t count, int32_t spread, bool shuffled);

// Each iteration queues Note On messages (channels 2 to 16) at `offsets`
// from the host's clock, then makes one processing call of `block`
// samples; the module must pass every message to its MIDI output. Counts
// the heap allocations per event after `warm_ups` untimed bursts.
void TimeMidiBursts(benchmark::State& state, BenchHost& host, const std::vector<uint32_t>& offsets, int32_t block,
                    int warm_ups);

}  // namespace bench
