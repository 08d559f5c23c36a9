#include "host/checks/BlockTimes.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <time.h>
#endif

namespace tbhost {

namespace {

std::string Microseconds(uint64_t nanoseconds) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << static_cast<double>(nanoseconds) / 1000.0 << " us";
    return text.str();
}

// The first value the clock reads after `from`; `from` itself when the
// clock has not moved by `give_up`.
uint64_t NextReading(uint64_t from, std::chrono::steady_clock::time_point give_up) {
    for (;;) {
        const uint64_t now = ThreadCpuNanoseconds();
        if (now != from || std::chrono::steady_clock::now() > give_up) return now;
    }
}

}  // namespace

uint64_t ThreadCpuNanoseconds() {
#if defined(_WIN32)
    // Kernel and user time in units of 100 ns.
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return 0;
    const auto units = [](const FILETIME& t) {
        return static_cast<uint64_t>(t.dwHighDateTime) << 32 | static_cast<uint64_t>(t.dwLowDateTime);
    };
    return (units(kernel) + units(user)) * 100u;
#else
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
#endif
}

// The first tick may come anywhere within a step; the second is a whole step
// after it.
uint64_t ThreadCpuClockStep() {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    const uint64_t start = ThreadCpuNanoseconds();
    const uint64_t first_tick = NextReading(start, give_up);
    const uint64_t second_tick = NextReading(first_tick, give_up);
    if (first_tick == start || second_tick == first_tick) return 0;
    return second_tick - first_tick;
}

BlockTimes SummariseBlockTimes(const std::vector<uint64_t>& per_block, uint64_t clock_step) {
    BlockTimes times;
    times.clock_step = clock_step;
    if (per_block.empty()) return times;
    std::vector<uint64_t> sorted = per_block;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    times.median = sorted[sorted.size() / 2];
    times.slowest = *std::max_element(per_block.begin(), per_block.end());
    return times;
}

bool IsFarSlowerThanMedian(const BlockTimes& times, uint64_t factor, uint64_t floor) {
    if (times.clock_step == 0 || times.slowest <= times.clock_step) return false;
    const uint64_t slowest_at_least = times.slowest - times.clock_step;
    const uint64_t median_at_most = times.median + times.clock_step;
    return slowest_at_least > factor * median_at_most && slowest_at_least > floor;
}

std::string DescribeBlockTimes(const BlockTimes& times) {
    if (times.clock_step == 0) return "the thread's processor clock did not advance, so no block was timed";
    if (times.slowest == 0)
        return "every block took less processor time than the clock's resolution of " + Microseconds(times.clock_step);
    std::ostringstream text;
    text << "the slowest block took " << Microseconds(times.slowest) << " of processor time, the median ";
    if (times.median == 0) {
        text << "less than the clock's resolution of " << Microseconds(times.clock_step);
    } else {
        text << Microseconds(times.median) << " (" << std::fixed << std::setprecision(1)
             << static_cast<double>(times.slowest) / static_cast<double>(times.median) << " times)";
    }
    return text.str();
}

}  // namespace tbhost
