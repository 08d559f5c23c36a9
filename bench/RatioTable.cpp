/*
 * Stores the result of each run by benchmark name and prints a ratio table. ReportRuns passes
 * every run to the console reporter, then keeps each run's counters; a median aggregate outranks
 * plain results. Print looks up runs and their floors through Counter and NsPerItem and prints
 * each pair with PrintRow. A row whose run is missing is silently left out.
 */
#include "RatioTable.h"

#include <cstdio>

namespace bench {

namespace {

// The pointer size decides which bounds apply and the build named in the table title.
const bool k32Bit = sizeof(void*) == 4;

}  // namespace

void PrintRow(const std::string& label, double value, Aim aim, double bound) {
    std::printf("  %-48s %10.3f", label.c_str(), value);
    if (aim == Aim::none) {
        std::printf("\n");
        return;
    }
    // An at_most aim of 1.6 is met by 1.45 and missed by 1.7.
    const bool met = aim == Aim::at_most ? value <= bound : value >= bound;
    std::printf("   %s %-8g %s\n", aim == Aim::at_most ? "<=" : ">=", bound, met ? "met" : "MISSED");
}

// With repetitions the median of each benchmark's runs stands for it.
void RatioTable::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) continue;
        // Mean and standard-deviation aggregates are dropped; only the median or plain runs are
        // stored.
        const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
        if (run.run_type == Run::RT_Aggregate && !median) continue;
        Figures& figures = m_runs[run.run_name.function_name];
        // Once a median is stored, later plain runs of the same name cannot replace it.
        if (figures.from_median && !median) continue;
        figures.from_median = median;
        // Cleared so that counters from a replaced run do not linger.
        figures.counters.clear();
        for (const auto& counter : run.counters) figures.counters[counter.first] = counter.second.value;
    }
}

bool RatioTable::Counter(const std::string& run, const char* counter, double* value) const {
    const auto found = m_runs.find(run);
    if (found == m_runs.end()) return false;
    const auto c = found->second.counters.find(counter);
    if (c == found->second.counters.end()) return false;
    *value = c->second;
    return true;
}

bool RatioTable::NsPerItem(const std::string& run, double* ns) const {
    double per_second = 0.0;
    // Items per second are inverted, so 2e8 becomes 5 ns. A missing, zero or negative rate gives
    // false.
    if (!Counter(run, "items_per_second", &per_second) || per_second <= 0.0) return false;
    *ns = 1e9 / per_second;
    return true;
}

void RatioTable::Print() const {
    std::printf("\nRatios (%s build; CPU time, floors from the same run)\n", k32Bit ? "32-bit" : "64-bit");
    double a = 0.0, b = 0.0;
    auto ratio = [&](const std::string& label, const std::string& run, const std::string& floor, Aim aim,
                     double bound) {
        // Prints only when both the run and its floor exist; a and b are shared with the rest of
        // Print.
        if (NsPerItem(run, &a) && NsPerItem(floor, &b)) PrintRow(label, a / b, aim, bound);
    };
    // The memcpy bounds are the 32-bit build's, the one the host runs; the
    // 64-bit build's aim is to be at least as fast per sample, which
    // scripts/bench compares across the two tables.
    for (const char* block : {"64", "1024"}) {
        const std::string name = std::string("thresher/") + block;
        ratio(name + " / memcpy pair", name, std::string("floor/memcpy-pair/") + block,
              k32Bit ? Aim::at_most : Aim::none, std::string(block) == "64" ? 1.6 : 1.3);
        if (NsPerItem(name, &a)) PrintRow(name + ", ns per sample", a);
    }
    for (const char* mode : {"latch", "delaylatch", "onesample"})
        for (const char* gate : {"gate", "no-gate"}) {
            const std::string name = std::string("hushlatch/") + mode + "/" + gate + "/256";
            ratio(name + " / indirect call", name, "floor/indirect-call/256", Aim::at_most, 1.3);
            ratio(name + " / memcpy pair", name, "floor/memcpy-pair/256", Aim::none, 0.0);
        }
    for (const char* library : {"sievo", "fanrout"})
        for (const char* per_block : {"1", "16", "256"})
            for (const char* order : {"in-order", "shuffled"}) {
                const std::string name = std::string("events/") + library + "/" + per_block + "/" + order;
                // Converts ns per event to millions per second: 20 ns gives 50.
                if (NsPerItem(name, &a)) PrintRow(name + ", M events/s", 1e3 / a, Aim::at_least, k32Bit ? 25 : 40);
                if (Counter(name, "allocs_per_event", &b)) PrintRow(name + ", allocations/event", b, Aim::at_most, 0);
            }
    for (const char* play : {"forward/1x", "reverse/1x", "forward/1.5x"}) {
        // Samples per second divided by 48000 gives the real-time factor: 5 ns per sample is about
        // 4167 times real time. Only the 1x plays have a target, because "1.5x" does not contain
        // "1x".
        const std::string name = std::string("reelix/") + play;
        const bool targeted = std::string(play).find("1x") != std::string::npos;
        // The host runs at 48 kHz: one second of output is 48000 samples.
        if (NsPerItem(name, &a))
            PrintRow(name + ", x real time", 1e9 / a / 48000.0, targeted ? Aim::at_least : Aim::none,
                     k32Bit ? 2500 : 3000);
    }
    // At 1x on a host of the file's rate, one output sample is one frame.
    ratio("reelix/forward/1x / libsndfile decode", "reelix/forward/1x", "floor/libsndfile-decode", Aim::at_most, 1.0);
    ratio("reelix/reverse/1x / libsndfile decode", "reelix/reverse/1x", "floor/libsndfile-decode", Aim::at_most, 1.0);
    if (Counter("reelix/call-times/256", "worst_over_median", &a))
        PrintRow("reelix worst call / median call", a, Aim::at_most, 3.0);
    // Every call from the host pays for the guard once; a processing call
    // of 64 samples is the shortest block a host commonly runs.
    for (const char* host : {"masked", "strict"}) {
        const std::string name = std::string("entry-guard/") + host + "-host";
        if (!NsPerItem(name, &a)) continue;
        // The 5 ns bound applies only to the masked host.
        PrintRow(name + ", ns per call", a, std::string(host) == "masked" ? Aim::at_most : Aim::none, 5.0);
        // Guard time over one 64-sample call: a 2 ns guard against 0.5 ns per sample gives 0.0625.
        if (NsPerItem("thresher/64", &b)) PrintRow(name + " / thresher 64-sample call", a / (64.0 * b));
    }
}

int RunBenchmarks(int argc, char** argv, void (*register_all)(), void (*print)(const RatioTable& table)) {
    // Initialize removes its own flags from argv, so anything left is unrecognized and makes the
    // program return 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    register_all();
    RatioTable table;
    benchmark::RunSpecifiedBenchmarks(&table);
    // The table prints after every run has been reported and before shutdown.
    print(table);
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench
