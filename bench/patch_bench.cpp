// The patch engine's own cost per instance and block (running instances in
// order, sharing wired buffers, forwarding statuses and MIDI), against the
// floor of any host: one processing call through the record into a module
// that does nothing, measured in the same run. Then a patch of 1000
// instances of our modules against real time, and the memory an instance
// takes. Ends with a table (RatioTable.cpp). Times are CPU times.
#include "BenchHost.h"
#include "RatioTable.h"
#include "host/hosting/LocalModule.h"
#include "host/loading/ModuleLibrary.h"
#include "host/patching/Patch.h"
#include "tb_sdk/PinStatus.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <stdexcept>

namespace {

const int32_t kBlock = 64;
const float kRate = 44100.0f;

std::shared_ptr<const tbhost::ModuleKind> Kind(const std::string& library) {
    static std::map<std::string, std::shared_ptr<const tbhost::ModuleKind>> kinds;
    auto& kind = kinds[library];
    if (kind) return kind;
    std::string error;
    kind = tbhost::ModuleKind::Load(tbhost::ExecutableDirectory() + tbhost::LibraryFileName(library), &error);
    if (!kind) throw std::runtime_error(error);
    return kind;
}

// The host's floating-point state is set for the whole audio thread, as a
// host does, rather than switched around every call as the stand-in's
// strict checks do.
tbhost::PatchInstance Instance(const std::string& library, size_t number,
                               tbhost::HostFloatState float_state = tbhost::HostFloatState::Masked) {
    tbhost::HostConditions conditions;
    conditions.float_state = float_state;
    auto module = std::make_unique<tbhost::LocalModule>(Kind(library), conditions);
    module->CheckOutputs(false);
    tbhost::PatchInstance instance;
    instance.name = library + std::to_string(number);
    instance.pins = module->DescribePins();
    instance.module = std::move(module);
    return instance;
}

tbhost::PatchOptions Endless() {
    tbhost::PatchOptions options;
    options.sample_rate = kRate;
    options.block_size = kBlock;
    options.length = std::numeric_limits<int64_t>::max();
    return options;
}

// --- floor -----------------------------------------------------------------

void NullCall(benchmark::State& state) {
    auto host = bench::BenchHost::Single("tbnull");
    host->SetBlockSize(kBlock);
    host->Start();
    for (auto _ : state) host->Process(kBlock);
    state.SetItemsProcessed(state.iterations());
}

// --- the engine ------------------------------------------------------------

enum class Shape { Chain, Wide };

// `count` null modules: a chain, each fed by the one before, or one
// source feeding all the others. One item is one instance run for a block.
void NullPatch(benchmark::State& state, Shape shape, size_t count, tbhost::HostFloatState float_state) {
    std::vector<tbhost::PatchInstance> instances;
    std::vector<tbhost::PatchWire> wires;
    for (size_t i = 0; i < count; ++i) {
        instances.push_back(Instance("tbnull", i, float_state));
        if (i > 0) wires.push_back({shape == Shape::Chain ? i - 1 : 0, 1, i, 0});
    }
    tbhost::Patch patch(std::move(instances), wires, Endless());
    tbhost::PatchObserver observer;
    patch.Start();
    for (auto _ : state) patch.RunBlock(observer);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// A MIDI message every block into the head of a chain of sievo instances,
// each passing it on to the next: forwarding and queueing.
void MidiChain(benchmark::State& state, size_t count) {
    std::vector<tbhost::PatchInstance> instances;
    std::vector<tbhost::PatchWire> wires;
    for (size_t i = 0; i < count; ++i) {
        instances.push_back(Instance("sievo", i));
        if (i > 0) wires.push_back({i - 1, 8, i, 0});
    }
    const int64_t blocks = 1 << 20;
    for (int64_t b = 0; b < blocks; ++b) instances[0].events.push_back({b * kBlock + 5, 0, true, 0, 0x00403C91, ""});
    tbhost::PatchOptions options = Endless();
    options.length = blocks * kBlock;
    tbhost::Patch patch(std::move(instances), wires, options);
    tbhost::PatchObserver observer;
    patch.Start();
    for (auto _ : state)
        if (!patch.RunBlock(observer)) state.SkipWithError("the patch ended");
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(count));
}

// --- our modules, against real time ------------------------------------------

class Noise : public tbhost::SampleSource {
public:
    void Fill(float* samples, int64_t, int32_t count) override {
        for (int32_t j = 0; j < count; ++j)
            samples[j] = static_cast<float>((m_state = m_state * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
    }
    bool Streams() const override { return true; }

private:
    uint32_t m_state = 1;
};

const int64_t kOursBlocks = 16384;

// Groups of four: noise -> thresher -> hushlatch (its gate from the
// thresher too), and sievo -> fanrout with a MIDI message every 4 blocks.
std::vector<tbhost::PatchInstance> OurModules(size_t groups, Noise* noise, std::vector<tbhost::PatchWire>* wires,
                                              int64_t message_blocks = kOursBlocks) {
    std::vector<tbhost::PatchInstance> instances;
    for (size_t g = 0; g < groups; ++g) {
        const size_t at = instances.size();
        instances.push_back(Instance("thresher", at));
        instances.back().audio[0] = noise;
        instances.back().connected.push_back(0);
        instances.push_back(Instance("hushlatch", at + 1));
        instances.push_back(Instance("sievo", at + 2));
        instances.push_back(Instance("fanrout", at + 3));
        for (int64_t b = 0; b < message_blocks; b += 4)
            instances[at + 2].events.push_back({b * kBlock + 7, 0, true, 0, 0x00403C91, ""});
        wires->push_back({at, 2, at + 1, 0});
        wires->push_back({at, 2, at + 1, 1});
        wires->push_back({at + 2, 8, at + 3, 0});
    }
    return instances;
}

void ThousandOfOurs(benchmark::State& state) {
    Noise noise;
    std::vector<tbhost::PatchWire> wires;
    tbhost::PatchOptions options = Endless();
    options.length = kOursBlocks * kBlock;
    tbhost::Patch patch(OurModules(250, &noise, &wires), wires, options);
    tbhost::PatchObserver observer;
    patch.Start();
    for (auto _ : state)
        if (!patch.RunBlock(observer)) state.SkipWithError("the patch ended");
    state.SetItemsProcessed(state.iterations() * kBlock);
    state.counters["calls_saved"] = static_cast<double>(patch.Counters().calls_saved);
}

// The process's size and resident memory in bytes, where the system tells
// them; zeros elsewhere.
struct Memory {
    double size = 0.0;
    double resident = 0.0;
};

Memory MemoryNow() {
    std::ifstream statm("/proc/self/statm");
    Memory pages;
    if (!(statm >> pages.size >> pages.resident)) return Memory();
    return {pages.size * 4096.0, pages.resident * 4096.0};
}

// What an instance of 1000 of ours adds to the process, resident and in
// size, measured once before any benchmark has grown the heap.
Memory g_per_instance;

void MeasureMemoryPerInstance() {
    const Memory before = MemoryNow();
    Noise noise;
    std::vector<tbhost::PatchWire> wires;
    // No message list: its size is the benchmark's, not the host's.
    tbhost::Patch patch(OurModules(250, &noise, &wires, 0), wires, Endless());
    tbhost::PatchObserver observer;
    patch.Start();
    for (int block = 0; block < 100; ++block) patch.RunBlock(observer);
    const Memory after = MemoryNow();
    g_per_instance = {(after.size - before.size) / 1000.0, (after.resident - before.resident) / 1000.0};
}

void Register() {
    using benchmark::RegisterBenchmark;
    MeasureMemoryPerInstance();
    RegisterBenchmark("floor/null-call/64", NullCall);
    for (size_t count : {10, 100, 1000}) {
        RegisterBenchmark(("patch/chain/" + std::to_string(count)).c_str(), NullPatch, Shape::Chain, count,
                          tbhost::HostFloatState::Masked);
        RegisterBenchmark(("patch/wide/" + std::to_string(count)).c_str(), NullPatch, Shape::Wide, count,
                          tbhost::HostFloatState::Masked);
    }
    RegisterBenchmark("patch/chain/100/strict-fp-per-call", NullPatch, Shape::Chain, 100,
                      tbhost::HostFloatState::Strict);
    RegisterBenchmark("patch/midi-chain/10", MidiChain, 10);
    RegisterBenchmark("patch/1000-of-ours/64", ThousandOfOurs);
}

void PrintTable(const bench::RatioTable& table) {
    std::printf("\nPatch engine (%s build; CPU time, floor from the same run)\n",
                sizeof(void*) == 4 ? "32-bit" : "64-bit");
    double floor = 0.0, ns = 0.0;
    if (!table.NsPerItem("floor/null-call/64", &floor)) return;
    bench::PrintRow("floor: one null processing call, ns", floor);
    for (const char* name : {"patch/chain/10", "patch/chain/100", "patch/chain/1000", "patch/wide/10", "patch/wide/100",
                             "patch/wide/1000", "patch/chain/100/strict-fp-per-call"}) {
        if (!table.NsPerItem(name, &ns)) continue;
        bench::PrintRow(std::string(name) + ", ns per instance-block", ns);
        // The host's own share: the time beyond the processing call itself.
        bench::PrintRow(std::string(name) + ", host's own / floor", (ns - floor) / floor, bench::Aim::at_most, 3.0);
    }
    // Here the module's own work on the message is in the figure too.
    if (table.NsPerItem("patch/midi-chain/10", &ns))
        bench::PrintRow("patch/midi-chain/10, ns per instance-block and message", ns);
    if (table.NsPerItem("patch/1000-of-ours/64", &ns))
        bench::PrintRow("1000 of our modules, x real time at 44.1 kHz", 1e9 / ns / kRate, bench::Aim::at_least, 1.0);
    if (g_per_instance.resident > 0.0) {
        bench::PrintRow("resident KiB per instance (1000 of ours)", g_per_instance.resident / 1024.0);
        bench::PrintRow("allocated KiB per instance (1000 of ours)", g_per_instance.size / 1024.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    return bench::RunBenchmarks(argc, argv, Register, PrintTable);
}
