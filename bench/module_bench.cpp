// The modules' processing timed through their real libraries, each beside
// the floor it is judged against, measured in the same run: a pair of
// memcpy calls over the same bytes, one indirect call per sample, a
// libsndfile decode of the same file. The program ends with a table of the
// ratios (RatioTable.cpp). Times are CPU times, so that a busy machine
// distorts them less.
#include "BenchHost.h"
#include "MidiBursts.h"
#include "RatioTable.h"
#include "host/loading/ModuleLibrary.h"
#include "tb_sdk/PinStatus.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>

using bench::BenchHost;

namespace {

const int32_t kEventBlock = 64;
const int32_t kReelixBlock = 256;
const float kReelixRate = 48000.0f;
const int32_t kReelixFileSeconds = 60;

enum ReelixPin { kGate = 0, kWaveFile = 2, kEndAdj = 5, kPitch = 6, kDirection = 7, kRepeat = 8 };

// A fixed pseudo-random sequence: the same inputs in every run.
struct Lcg {
    uint32_t state = 12345;
    uint32_t Next() { return state = state * 1664525u + 1013904223u; }
};

void FillPattern(float* samples, int32_t count, float low, float high) {
    Lcg lcg;
    for (int32_t i = 0; i < count; ++i)
        samples[i] = low + (high - low) * static_cast<float>(lcg.Next() >> 8) / 16777216.0f;
}

// --- floors ---------------------------------------------------------------

// [snippet bench-floor]
// The bytes a two-input, one-output module moves: both inputs copied, one
// after the other, into the output buffer.
void MemcpyPair(benchmark::State& state, int32_t block) {
    std::vector<float> a(BenchHost::kBufferCapacity), b(BenchHost::kBufferCapacity), out(BenchHost::kBufferCapacity);
    FillPattern(a.data(), block, -1.0f, 1.0f);
    FillPattern(b.data(), block, -1.0f, 1.0f);
    const size_t bytes = static_cast<size_t>(block) * sizeof(float);
    for (auto _ : state) {
        std::memcpy(out.data(), a.data(), bytes);
        benchmark::ClobberMemory();
        std::memcpy(out.data(), b.data(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * block);
}
// [end bench-floor]

// The host's own answer to a connection query, called through a pointer the
// compiler cannot see through, once per sample.
void IndirectCallPerSample(benchmark::State& state, int32_t block) {
    auto host = BenchHost::Single("hushlatch");
    TBHostCallback callback = &BenchHost::Callback;
    TBModuleRecord* record = host->HostRecord();
    for (auto _ : state) {
        benchmark::DoNotOptimize(callback);
        intptr_t connected = 0;
        for (int32_t i = 0; i < block; ++i) connected += callback(record, HOST_IS_CONNECTED, 1, 0, nullptr, 0.0f);
        benchmark::DoNotOptimize(connected);
    }
    state.SetItemsProcessed(state.iterations() * block);
}

// 16-bit stereo at 48 kHz, written once beside the program.
std::string ReelixFile() {
    static const std::string path = [] {
        const std::string file = tbhost::ExecutableDirectory() + "bench_noise_stereo_48000.wav";
        SF_INFO info = SF_INFO();
        info.samplerate = static_cast<int>(kReelixRate);
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
        if (out == nullptr) throw std::runtime_error("cannot write " + file);
        std::vector<short> frames(2 * 48000);
        Lcg lcg;
        for (int32_t second = 0; second < kReelixFileSeconds; ++second) {
            for (short& s : frames) s = static_cast<short>(lcg.Next() >> 16);
            sf_writef_short(out, frames.data(), 48000);
        }
        sf_close(out);
        return file;
    }();
    return path;
}

// The whole file decoded to interleaved floats, as a player would read it.
void SndfileDecode(benchmark::State& state) {
    SF_INFO info = SF_INFO();
    SNDFILE* in = sf_open(ReelixFile().c_str(), SFM_READ, &info);
    if (in == nullptr) {
        state.SkipWithError("libsndfile cannot open the file");
        return;
    }
    std::vector<float> frames(2 * 4096);
    int64_t decoded = 0;
    for (auto _ : state) {
        sf_seek(in, 0, SEEK_SET);
        while (sf_count_t n = sf_readf_float(in, frames.data(), 4096)) decoded += n;
        benchmark::DoNotOptimize(frames.data());
    }
    sf_close(in);
    state.SetItemsProcessed(decoded);
}

// --- audio modules --------------------------------------------------------

// [snippet bench]
void Thresher(benchmark::State& state, int32_t block) {
    auto host = BenchHost::Single("thresher");
    host->Start();
    FillPattern(host->Buffer(0), block, -1.0f, 1.0f);
    FillPattern(host->Buffer(1), block, -0.5f, 0.5f);
    for (auto _ : state) host->Process(block);
    state.SetItemsProcessed(state.iterations() * block);
}
// [end bench]

// The gate alternates in runs of 32 samples; the gate's connection is asked
// of the host for every sample.
void Hushlatch(benchmark::State& state, int32_t block, int32_t mode, bool gate_connected) {
    auto host = BenchHost::Single("hushlatch");
    host->SetConnected(1, gate_connected);
    host->Start();
    for (int32_t i = 0; i < block; ++i) host->Buffer(1)[i] = i % 64 < 32 ? 0.5f : 0.0f;
    FillPattern(host->Buffer(0), block, -1.0f, 1.0f);
    host->QueuePinEvent(4, Changed, mode);
    for (auto _ : state) host->Process(block);
    state.SetItemsProcessed(state.iterations() * block);
}

// --- MIDI through the event queue ------------------------------------------

// Note On messages (channels 2 to 16: sievo's default range) queued with DISPATCH_QUEUE_EVENT, `per_block` to each
// block of 64 samples, in time order or shuffled, then the block's
// processing call. Pin 1 is set first: sievo's "Status" to Note On, which
// every message passes; fanrout's "Select" to its first output. Also counts
// the heap allocations per event after a warm-up.
void MidiEvents(benchmark::State& state, const char* library, int32_t pin_1, int32_t per_block, bool shuffled) {
    auto host = BenchHost::Single(library);
    host->Start();
    host->QueuePinEvent(1, Changed, pin_1);
    bench::TimeMidiBursts(state, *host, bench::BurstOffsets(per_block, kEventBlock, shuffled), kEventBlock, 4);
}

// --- reelix -------------------------------------------------------------------

// Plays the 48 kHz file on a 48 kHz host with the gate open, looping over
// the whole file, forward or backward, at a pitch in volts (5 plays at the
// file's own speed; 5.585 at 1.5 times it).
std::unique_ptr<BenchHost> PlayingReelix(bool reverse, float pitch_volts) {
    auto host = BenchHost::Factory("reelix");
    host->SetSampleRate(kReelixRate);
    host->SetBlockSize(kReelixBlock);
    host->Start();
    host->SetText(ReelixFile());
    std::fill_n(host->Buffer(kGate), BenchHost::kBufferCapacity, 1.0f);
    std::fill_n(host->Buffer(kEndAdj), BenchHost::kBufferCapacity, 1.0f);
    std::fill_n(host->Buffer(kPitch), BenchHost::kBufferCapacity, pitch_volts / 10.0f);
    host->QueuePinEvent(kWaveFile, Changed, 0);
    host->QueuePinEvent(kDirection, Changed, reverse ? 1 : 0);
    host->QueuePinEvent(kRepeat, Changed, 1);
    host->QueuePinEvent(kGate, Streaming, 0);
    return host;
}

void Reelix(benchmark::State& state, bool reverse, float pitch_volts) {
    auto host = PlayingReelix(reverse, pitch_volts);
    for (auto _ : state) host->Process(kReelixBlock);
    state.SetItemsProcessed(state.iterations() * kReelixBlock);
}

// The cost of each processing call along the first seconds of the file,
// the fastest of several passes for each call, so that the machine's noise
// drops out and the calls that refill the frame window stand out: the
// slowest call over the median one. The first call, which opens the file,
// is shown on its own.
void ReelixCallTimes(benchmark::State& state) {
    const int32_t kCalls = 2000;
    const int32_t kPasses = 7;
    std::vector<double> fastest(kCalls, 1e30);
    for (auto _ : state) {
        for (int32_t pass = 0; pass < kPasses; ++pass) {
            auto host = PlayingReelix(false, 5.0f);
            for (int32_t call = 0; call < kCalls; ++call) {
                const auto begin = std::chrono::steady_clock::now();
                host->Process(kReelixBlock);
                const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - begin;
                fastest[call] = std::min(fastest[call], took.count());
            }
        }
    }
    std::vector<double> sorted(fastest.begin() + 1, fastest.end());
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    state.counters["load_call_ns"] = fastest[0];
    state.counters["median_call_ns"] = median;
    state.counters["worst_call_ns"] = sorted.back();
    state.counters["worst_over_median"] = sorted.back() / median;
}

void Register() {
    using benchmark::RegisterBenchmark;
    for (int32_t block : {64, 256, 1024}) {
        RegisterBenchmark(("floor/memcpy-pair/" + std::to_string(block)).c_str(), MemcpyPair, block);
        RegisterBenchmark(("floor/indirect-call/" + std::to_string(block)).c_str(), IndirectCallPerSample, block);
    }
    for (int32_t block : {64, 1024}) RegisterBenchmark(("thresher/" + std::to_string(block)).c_str(), Thresher, block);
    const char* const modes[] = {"latch", "delaylatch", "onesample"};
    for (int32_t mode = 0; mode < 3; ++mode)
        for (bool connected : {true, false})
            RegisterBenchmark(
                (std::string("hushlatch/") + modes[mode] + (connected ? "/gate/256" : "/no-gate/256")).c_str(),
                Hushlatch, 256, mode, connected);
    const std::pair<const char*, int32_t> midi_modules[] = {{"sievo", 0x90}, {"fanrout", 1}};
    for (const auto& [library, pin_1] : midi_modules)
        for (int32_t per_block : {1, 16, 256})
            for (bool shuffled : {false, true})
                RegisterBenchmark((std::string("events/") + library + "/" + std::to_string(per_block) +
                                   (shuffled ? "/shuffled" : "/in-order"))
                                      .c_str(),
                                  MidiEvents, library, pin_1, per_block, shuffled);
    RegisterBenchmark("floor/libsndfile-decode", SndfileDecode);
    RegisterBenchmark("reelix/forward/1x", Reelix, false, 5.0f);
    RegisterBenchmark("reelix/reverse/1x", Reelix, true, 5.0f);
    RegisterBenchmark("reelix/forward/1.5x", Reelix, false, 5.585f);
    RegisterBenchmark("reelix/call-times/256", ReelixCallTimes)->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv, Register, [](const bench::RatioTable& table) { table.Print(); });
}
