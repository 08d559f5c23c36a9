// Time per processing call, as the real-time check measures it, and the
// judgement of the slowest call against the median. The check runs the same
// calls in fresh instances a few times: a call that other work on the
// machine delayed is slow in one run, a call that the module itself makes
// slow is slow in every run, so each call counts with the shortest time it
// took over the runs.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

// For each call, the shortest of its times (nanoseconds) over `runs`, each
// run a time per call in the same order; as long as the shortest run.
std::vector<uint64_t> FastestOfRuns(const std::vector<std::vector<uint64_t>>& runs);

struct BlockTimes {
    uint64_t slowest = 0;      // nanoseconds
    size_t slowest_block = 0;  // its index
    uint64_t median = 0;       // nanoseconds
};

BlockTimes SummariseBlockTimes(const std::vector<uint64_t>& per_block);

// True when the slowest block took more than `factor` times the median and
// more than `floor` nanoseconds.
bool IsFarSlowerThanMedian(const BlockTimes& times, uint64_t factor, uint64_t floor);

// "the slowest block (17) took 83.2 us, the median 6.1 us (13.6 times)".
std::string DescribeBlockTimes(const BlockTimes& times);

}  // namespace tbhost
