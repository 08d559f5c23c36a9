// The cost of the floating-point guard every entry from the host makes, per
// call: with a host that already runs in the module's state (the two control
// words read and compared) and with a strict host (both switched and given
// back). RatioTable sets it against a processing call of 64 samples.
#include "host/hosting/HostConditions.h"
#include "tb_sdk/TBHostFloatState.h"

#include <benchmark/benchmark.h>

namespace {

void EntryGuard(benchmark::State& state, tbhost::HostFloatState host_state) {
    const tbhost::HostFloatScope host(host_state);
    for (auto _ : state) {
        const TBHostFloatGuard module_float_state;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(EntryGuard, masked, tbhost::HostFloatState::Masked)->Name("entry-guard/masked-host");
BENCHMARK_CAPTURE(EntryGuard, strict, tbhost::HostFloatState::Strict)->Name("entry-guard/strict-host");

}  // namespace
