// Throughput of the modules' processing through their real libraries and
// the host stand-in: samples (or MIDI messages) per second.
#include "host/testing/CallTrace.h"

#include <benchmark/benchmark.h>

namespace {

const int32_t kBlock = 256;

std::unique_ptr<tbhost::HostedModule> Started(const char* library) {
    auto host = tbhost::CreateModule(library);
    host->SetBlockSize(kBlock);
    tbhost::StartModule(*host);
    return host;
}

void Fill(tbhost::HostedModule& host, int32_t pin, float value) {
    std::fill_n(host.Buffer(pin), tbhost::HostedModule::kBufferCapacity, value);
}

void RunBlocks(benchmark::State& state, tbhost::HostedModule& host) {
    for (auto _ : state) {
        host.RunBlock(kBlock);
        host.ClearCalls();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

void BM_Thresher(benchmark::State& state) {
    auto host = Started("thresher");
    for (int32_t i = 0; i < kBlock; ++i) host->Buffer(0)[i] = (i % 7) * 0.1f - 0.3f;
    Fill(*host, 1, 0.05f);
    RunBlocks(state, *host);
}
BENCHMARK(BM_Thresher);

// The gate's connection is asked of the host for every sample.
void BM_Hushlatch(benchmark::State& state) {
    auto host = Started("hushlatch");
    host->SetConnected(1, state.range(0) != 0);
    for (int32_t i = 0; i < kBlock; ++i) host->Buffer(1)[i] = i % 64 < 32 ? 1.0f : 0.0f;
    Fill(*host, 0, 0.5f);
    RunBlocks(state, *host);
}
BENCHMARK(BM_Hushlatch)->Arg(0)->Arg(1);

// Plays a long file forward or backward at a pitch (volts / 10).
void BM_Reelix(benchmark::State& state) {
    auto host = tbhost::HostedModule::CreateFactory(tbhost::ShelvedMakeModule("reelix"));
    host->SetSampleRate(48000.0f);
    host->SetBlockSize(kBlock);
    tbhost::StartModule(*host);
    host->SetText(2, tbhost::ExecutableDirectory() + "testdata/long_noise_stereo_44100.wav");
    host->QueuePinEvent(0, 2, Changed, 0);
    host->QueuePinEvent(0, 0, Streaming, 0);
    host->QueuePinEvent(0, 7, Changed, static_cast<int32_t>(state.range(0)));
    host->QueuePinEvent(0, 8, Changed, 1);
    Fill(*host, 0, 1.0f);
    Fill(*host, 5, 1.0f);
    Fill(*host, 6, static_cast<float>(state.range(1)) / 10.0f);
    RunBlocks(state, *host);
}
BENCHMARK(BM_Reelix)->Args({0, 5})->Args({1, 5})->Args({0, 7});

void BM_SievoMidi(benchmark::State& state) {
    auto host = Started("sievo");
    host->QueuePinEvent(0, 3, Changed, 9);
    for (auto _ : state) {
        for (int32_t i = 0; i < 64; ++i) host->QueueMidi(host->Clock() + i * 4, 0x643C90 | (i & 15));
        host->RunBlock(kBlock);
        host->ClearCalls();
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_SievoMidi);

}  // namespace

BENCHMARK_MAIN();
