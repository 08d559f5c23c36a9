// The event queue timed through a module's real entries: a burst of MIDI
// events handed over with DISPATCH_QUEUE_EVENT, in time order or shuffled,
// spread over a short or a long block, then the processing call that
// delivers them all. sievo stands for the module: it passes each message on
// to the host, which counts it. The program ends with a table of the time
// per event and the heap allocations per event once the queue has grown.
#include "BenchHost.h"
#include "MidiBursts.h"
#include "RatioTable.h"
#include "tb_sdk/PinStatus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

using bench::Aim;
using bench::BenchHost;

namespace {

const int32_t kStatusPin = 1;
const int32_t kNoteOn = 0x90;

// sievo passes the bursts' Note On messages with its "Status" set to Note On.
void Burst(benchmark::State& state, int32_t events, int32_t spread, bool shuffled) {
    auto host = BenchHost::Single("sievo");
    host->Start();
    host->QueuePinEvent(kStatusPin, Changed, kNoteOn);
    bench::TimeMidiBursts(state, *host, bench::BurstOffsets(events, spread, shuffled), spread, 1);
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
                    bench::PrintRow(name + ", ns per event", ns, shuffled && events >= 10000 ? Aim::at_most : Aim::none,
                                    bound);
                if (table.Counter(name, "allocs_per_event", &allocations))
                    bench::PrintRow(name + ", allocations/event", allocations, Aim::at_most, 0);
            }
}

void Register() {
    for (int32_t events : kEvents)
        for (int32_t spread : kSpreads)
            for (bool shuffled : {false, true})
                benchmark::RegisterBenchmark(Name(events, spread, shuffled).c_str(), Burst, events, spread, shuffled);
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv, Register, PrintTable);
}
