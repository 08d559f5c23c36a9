// Prints the benchmark runs as the console reporter does and keeps them, to
// end with a table of each module's figure over its floor from the same run
// and the figure it aims at.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

namespace bench {

enum class Aim { at_most, at_least, none };

// One line of a table: a figure and, unless `aim` is none, the bound it aims
// at and whether it met it.
void PrintRow(const std::string& label, double value, Aim aim = Aim::none, double bound = 0.0);

class RatioTable : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override;
    // The modules' table.
    void Print() const;

    // A counter of a run; false when the run is missing (filtered out or
    // failed).
    bool Counter(const std::string& run, const char* counter, double* value) const;
    bool NsPerItem(const std::string& run, double* ns) const;

private:
    struct Figures {
        bool from_median = false;
        std::map<std::string, double> counters;
    };

    std::map<std::string, Figures> m_runs;
};

// A benchmark program's main: registers its benchmarks, runs those the
// command line asks for through a RatioTable, then prints its table from it.
int RunBenchmarks(int argc, char** argv, void (*register_all)(), void (*print)(const RatioTable& table));

}  // namespace bench
