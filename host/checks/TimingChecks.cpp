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

// A module that needs more than this share of real time for a processing
// call leaves the host no room; one that waits in its calls does.
const double kRealTimeShare = 0.5;
// A block whose time exceeds the median this many times, and the floor
// below (a tenth of a millisecond: noise for a fast module), is reported.
const uint64_t kSlowBlockFactor = 50;
const uint64_t kSlowBlockFloorNanoseconds = 100000;
// Runs of the same blocks in fresh instances (host/checks/BlockTimes.h).
const int kRuns = 3;
const float kRate = 48000.0f;
const int32_t kFrames = 64;
const int32_t kBlocks = 400;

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

struct MeasuredRun {
    std::vector<uint64_t> block_nanoseconds;
    long waits = -1;
};

// A fresh instance, warmed up, then timed block by block; the clock is read
// right around each processing call, so that only the module's work counts.
MeasuredRun MeasureRun(CheckContext& context) {
    std::unique_ptr<HostedModule> module = context.StartedInstance(kRate, kFrames);
    context.Drive(*module, 20, InputRange::Finite, kFrames);
    MeasuredRun run;
    run.block_nanoseconds.reserve(kBlocks);
    const long waits_before = VoluntaryWaits();
    for (int32_t b = 0; b < kBlocks; ++b) {
        context.FillAudioInputs(*module, 0, kFrames, InputRange::Finite);
        if (context.RandomNumber() % 8 == 0) context.QueueRandomEvents(*module, 1, kFrames, InputRange::Finite, false);
        const auto start = std::chrono::steady_clock::now();
        module->RunBlock(kFrames);
        const auto end = std::chrono::steady_clock::now();
        run.block_nanoseconds.push_back(
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        module->ClearCalls();
    }
    run.waits = waits_before < 0 ? -1 : VoluntaryWaits() - waits_before;
    return run;
}

}  // namespace

// Fails a module that cannot keep up with real time at a small block size,
// which a module that waits (sleeps, locks, file reads) in its processing
// calls cannot; warns of a block far slower than the median. The same
// blocks run in a few fresh instances and each block counts with its
// shortest time, so that other work on a loaded machine neither fails nor
// warns.
Outcome RealTime(CheckContext& context) {
    const std::mt19937 first_choice = context.RandomState();
    std::vector<std::vector<uint64_t>> runs;
    long waits = -1;
    for (int r = 0; r < kRuns; ++r) {
        context.ReplayFrom(first_choice);
        MeasuredRun run = MeasureRun(context);
        waits = r == 0 ? run.waits : std::min(waits, run.waits);
        runs.push_back(std::move(run.block_nanoseconds));
    }
    const BlockTimes times = SummariseBlockTimes(FastestOfRuns(runs));
    const double block_nanoseconds = kFrames / kRate * 1e9;
    std::ostringstream measured;
    measured << std::fixed << std::setprecision(1) << "each block's fastest of " << kRuns << " runs of " << kBlocks
             << " blocks of " << kFrames << " samples at " << kRate << " Hz: the median took "
             << 100.0 * static_cast<double>(times.median) / block_nanoseconds << "% of real time; "
             << DescribeBlockTimes(times);
    if (waits >= kBlocks / 10)
        return {CheckStatus::Failed, measured.str() + ": the module waits in its processing calls (" +
                                         std::to_string(waits) + " waits: sleeping, a lock or a file)"};
    if (static_cast<double>(times.median) > kRealTimeShare * block_nanoseconds)
        return {CheckStatus::Failed, measured.str() + ": the module waits or works too long (more than " +
                                         std::to_string(static_cast<int>(kRealTimeShare * 100)) + "% of real time)"};
    if (IsFarSlowerThanMedian(times, kSlowBlockFactor, kSlowBlockFloorNanoseconds))
        return {CheckStatus::Warned, measured.str()};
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
