// The event queue timed through a module's real entries: a burst of MIDI
// events handed over with DISPATCH_QUEUE_EVENT, in time order or shuffled,
// spread over a short or a long block, then the processing call that
// delivers them all. sievo stands for the module: it passes each message on
// to the host, which counts it. The program ends with a table of the time
// per event and the heap allocations per event once the queue has grown.
#include "BenchHost.h"
#include "RatioTable.h"
#include "host/testing/AllocationCount.h"
#include "tb_sdk/PinStatus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using bench::Aim;
using bench::BenchHost;

namespace {

const int32_t kStatusPin = 1;
const int32_t kNoteOn = 0x90;

struct Lcg {
    uint32_t state = 12345;
    uint32_t Next() { return state = state * 1664525u + 1013904223u; }
};

// The offsets from the block's start of `events` stamps spread evenly over
// `spread` samples (several to a sample when there are more events than
// samples), in time order or shuffled.
std::vector<uint32_t> Offsets(int32_t events, int32_t spread, bool shuffled) {
    std::vector<uint32_t> offsets(events);
    for (int32_t k = 0; k < events; ++k)
        offsets[k] = static_cast<uint32_t>(static_cast<int64_t>(k) * spread / events);
    Lcg lcg;
    if (shuffled)
        for (int32_t k = events - 1; k > 0; --k) std::swap(offsets[k], offsets[lcg.Next() % (k + 1)]);
    return offsets;
}

// Note On messages on channels 2 to 16, which sievo passes with its "Status"
// set to Note On.
void Burst(benchmark::State& state, int32_t events, int32_t spread, bool shuffled) {
    auto host = BenchHost::Single("sievo");
    host->Start();
    host->QueuePinEvent(kStatusPin, Changed, kNoteOn);
    const std::vector<uint32_t> offsets = Offsets(events, spread, shuffled);
    auto run_block = [&] {
        const uint32_t clock = host->Clock();
        for (int32_t k = 0; k < events; ++k) {
            TbEvent event = {clock + offsets[k], EVENT_MIDI, 0x403C90 | (1 + k % 15), 0, nullptr, nullptr};
            host->QueueEvent(event);
        }
        host->Process(spread);
    };
    run_block();
    const int64_t sent_before = host->MidiSent();
    const int64_t allocations_before = tbhost::HeapAllocations();
    for (auto _ : state) run_block();
    const int64_t delivered = state.iterations() * events;
    state.counters["allocs_per_event"] =
        static_cast<double>(tbhost::HeapAllocations() - allocations_before) / static_cast<double>(delivered);
    if (host->MidiSent() - sent_before != delivered) state.SkipWithError("not every message came out");
    state.SetItemsProcessed(delivered);
}

std::string Name(int32_t events, int32_t spread, bool shuffled) {
    return "queue/" + std::to_string(events) + "/" + std::to_string(spread) + (shuffled ? "/shuffled" : "/in-order");
}

const int32_t kEvents[] = {1000, 10000, 100000};
const int32_t kSpreads[] = {64, 4096};

// Shuffled bursts aim at a bound per event that does not depend on the
// spread; in-order bursts are shown for comparison.
void PrintTable(const bench::RatioTable& table) {
    std::printf("\nEvent queue (%s build; CPU time per event, queueing and delivery)\n",
                sizeof(void*) == 4 ? "32-bit" : "64-bit");
    for (int32_t events : kEvents)
        for (int32_t spread : kSpreads)
            for (bool shuffled : {false, true}) {
                const std::string name = Name(events, spread, shuffled);
                double ns = 0.0, allocations = 0.0;
                const double bound = events >= 100000 ? 200.0 : 100.0;
                if (table.NsPerItem(name, &ns))
                    bench::PrintRow(name + ", ns per event", ns,
                                    shuffled && events >= 10000 ? Aim::at_most : Aim::none, bound);
                if (table.Counter(name, "allocs_per_event", &allocations))
                    bench::PrintRow(name + ", allocations/event", allocations, Aim::at_most, 0);
            }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    for (int32_t events : kEvents)
        for (int32_t spread : kSpreads)
            for (bool shuffled : {false, true})
                benchmark::RegisterBenchmark(Name(events, spread, shuffled).c_str(), Burst, events, spread, shuffled);
    bench::RatioTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    PrintTable(table);
    benchmark::Shutdown();
    return 0;
}
