/*
 * Summarises per-block processing times in nanoseconds. FastestOfRuns merges repeated runs element
 * by element, SummariseBlockTimes reduces one series to its median and slowest block, and the rest
 * judge and word that summary.
 */
#include "host/checks/BlockTimes.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

namespace tbhost {

namespace {

std::string Microseconds(uint64_t nanoseconds) {
    std::ostringstream text;
    // 1234 ns prints as "1.2 us".
    text << std::fixed << std::setprecision(1) << static_cast<double>(nanoseconds) / 1000.0 << " us";
    return text.str();
}

}  // namespace

std::vector<uint64_t> FastestOfRuns(const std::vector<std::vector<uint64_t>>& runs) {
    if (runs.empty()) return {};
    // Keeps each block's minimum over all runs, cut to the shortest run: runs {5, 9, 7} and {6, 4}
    // give {5, 4}.
    std::vector<uint64_t> fastest = runs.front();
    for (const std::vector<uint64_t>& run : runs) {
        fastest.resize(std::min(fastest.size(), run.size()));
        for (size_t i = 0; i < fastest.size(); ++i) fastest[i] = std::min(fastest[i], run[i]);
    }
    return fastest;
}

BlockTimes SummariseBlockTimes(const std::vector<uint64_t>& per_block) {
    BlockTimes times;
    if (per_block.empty()) return times;
    std::vector<uint64_t> sorted = per_block;
    // Sorting a copy keeps per_block's order for the slowest block's index. With an even count the
    // upper middle is taken, such as index 2 of 4.
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    times.median = sorted[sorted.size() / 2];
    // On ties max_element gives the first of the equal maxima.
    const auto slowest = std::max_element(per_block.begin(), per_block.end());
    times.slowest = *slowest;
    times.slowest_block = static_cast<size_t>(slowest - per_block.begin());
    return times;
}

bool IsFarSlowerThanMedian(const BlockTimes& times, uint64_t factor, uint64_t floor) {
    // Both must hold. With factor 10, median 20000 and floor 100000, a slowest of 250000 counts,
    // but 150000 does not, being under ten times the median.
    return times.slowest > factor * times.median && times.slowest > floor;
}

std::string DescribeBlockTimes(const BlockTimes& times) {
    std::ostringstream text;
    text << "the slowest block (" << times.slowest_block << ") took " << Microseconds(times.slowest) << ", the median "
         << Microseconds(times.median);
    // The ratio is left out when the median is zero, avoiding a division by zero.
    if (times.median > 0)
        text << " (" << std::fixed << std::setprecision(1)
             << static_cast<double>(times.slowest) / static_cast<double>(times.median) << " times)";
    return text.str();
}

}  // namespace tbhost
