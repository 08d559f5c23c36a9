// Processor time per processing call, as the real-time check measures it,
// and the judgement of the slowest call against the median. A thread's
// processor clock advances in steps, one nanosecond on Linux and ten or more
// milliseconds elsewhere (under wine), so a fast module's calls often
// measure 0: the judgement allows for a step's error in each reading.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

// Processor time of the calling thread, in nanoseconds.
uint64_t ThreadCpuNanoseconds();

// The step in which ThreadCpuNanoseconds() advances, watched over two of its
// ticks; 0 when it did not advance within a tenth of a second of spinning.
uint64_t ThreadCpuClockStep();

struct BlockTimes {
    uint64_t slowest = 0;     // nanoseconds
    uint64_t median = 0;      // nanoseconds
    uint64_t clock_step = 0;  // as ThreadCpuClockStep() answers
};

BlockTimes SummariseBlockTimes(const std::vector<uint64_t>& per_block, uint64_t clock_step);

// True when the slowest block took more than `factor` times the median and
// more than `floor` nanoseconds even if each reading was a clock step off in
// the kinder direction; never for a clock that does not advance.
bool IsFarSlowerThanMedian(const BlockTimes& times, uint64_t factor, uint64_t floor);

// "the slowest block took 83.2 us of processor time, the median 6.1 us (13.6
// times)", with the clock's resolution in place of a ratio when the median
// (or every block) is below it.
std::string DescribeBlockTimes(const BlockTimes& times);

}  // namespace tbhost
