#include "host/allocations/AllocationCount.h"
#include "host/checks/BlockTimes.h"
#include "host/checks/CheckBodies.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <sstream>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace tbhost {
namespace checks {

namespace {

// A module that needs more than this share of real time for its processing
// calls leaves the host no room; one that waits in them does.
const double kRealTimeShare = 0.5;
// A block whose processor time exceeds the median this many times, and the
// floor below (a tenth of a millisecond: noise for a fast module), is
// reported.
const uint64_t kSlowBlockFactor = 50;
const uint64_t kSlowBlockFloorNanoseconds = 100000;

std::string SlowestIndex(const std::vector<uint64_t>& per_block) {
    return std::to_string(std::max_element(per_block.begin(), per_block.end()) - per_block.begin());
}

// Times the calling thread gave up the processor of its own accord
// (sleeping, waiting for a lock or a file); -1 where the platform does not
// count them.
long VoluntaryWaits() {
#if defined(__linux__)
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
#else
    return -1;
#endif
}

}  // namespace

// Fails a module that cannot keep up with real time at a small block size,
// which a module that waits (sleeps, locks, file reads) in its processing
// calls cannot; warns of a block whose processor time is far above the
// median.
Outcome RealTime(CheckContext& context) {
    const float rate = 48000.0f;
    const int32_t frames = 64;
    const int32_t blocks = 400;
    std::unique_ptr<HostedModule> module = context.StartedInstance(rate, frames);
    context.Drive(*module, 20, InputRange::Finite, frames);
    std::vector<uint64_t> cpu;
    double wall_seconds = 0.0;
    const long waits_before = VoluntaryWaits();
    for (int32_t b = 0; b < blocks; ++b) {
        context.FillAudioInputs(*module, 0, frames, InputRange::Finite);
        if (context.RandomNumber() % 8 == 0) context.QueueRandomEvents(*module, 1, frames, InputRange::Finite, false);
        const auto wall_start = std::chrono::steady_clock::now();
        const uint64_t cpu_start = ThreadCpuNanoseconds();
        module->RunBlock(frames);
        cpu.push_back(ThreadCpuNanoseconds() - cpu_start);
        wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        module->ClearCalls();
    }
    const long waits = waits_before < 0 ? -1 : VoluntaryWaits() - waits_before;
    const double audio_seconds = blocks * frames / rate;
    const BlockTimes times = SummariseBlockTimes(cpu, ThreadCpuClockStep());
    std::ostringstream measured;
    measured << std::fixed << std::setprecision(1) << "processing took " << wall_seconds * 1000.0 << " ms for "
             << audio_seconds * 1000.0 << " ms of audio in blocks of " << frames << " at " << rate << " Hz; "
             << DescribeBlockTimes(times);
    if (waits >= blocks / 10)
        return {CheckStatus::Failed, measured.str() + ": the module waits in its processing calls (" +
                                         std::to_string(waits) + " waits: sleeping, a lock or a file)"};
    // Where waits are not counted, time passed is the measure; on a loaded
    // machine it includes others' work.
    if (waits < 0 && wall_seconds > kRealTimeShare * audio_seconds)
        return {CheckStatus::Failed, measured.str() + ": the module waits or works too long (more than " +
                                         std::to_string(static_cast<int>(kRealTimeShare * 100)) + "% of real time)"};
    if (IsFarSlowerThanMedian(times, kSlowBlockFactor, kSlowBlockFloorNanoseconds))
        return {CheckStatus::Warned, measured.str() + " (block " + SlowestIndex(cpu) + ")"};
    return {CheckStatus::Passed, measured.str()};
}

// Processing calls that deliver a new file name are not counted: loading a
// file takes memory.
Outcome Allocations(CheckContext& context) {
#if defined(_WIN32)
    (void)context;
    return Skip("a Win32 module library carries its own allocator, which this process cannot count");
#else
    if (!AllocationCountingAvailable())
        return Skip("this process does not count allocations (tbrunner and tb_add_test programs do)");
    const int32_t frames = 256;
    const int32_t calls = 300;
    std::unique_ptr<HostedModule> module = context.StartedInstance(48000.0f, frames);
    context.Drive(*module, 50, InputRange::Finite, frames);
    ResetAllocationCount();
    for (int32_t b = 0; b < calls; ++b) {
        context.FillAudioInputs(*module, 0, frames, InputRange::Finite);
        if (context.RandomNumber() % 3 == 0)
            context.QueueRandomEvents(*module, 1 + context.RandomNumber() % 8, frames, InputRange::Finite, false);
        {
            const AllocationCountScope counting(AllocationCounting::On);
            module->RunBlock(frames);
        }
        module->ClearCalls();
    }
    const uint64_t count = CountedAllocations();
    const std::string measured =
        std::to_string(count) + " heap allocations in " + std::to_string(calls) + " processing calls after warm-up";
    if (count == 0) return {CheckStatus::Passed, measured};
    return {CheckStatus::Failed, measured +
                                     "; allocate in the constructor or in Startup(), never in the processing "
                                     "function, PinChanged or MidiReceived"};
#endif
}

}  // namespace checks
}  // namespace tbhost
