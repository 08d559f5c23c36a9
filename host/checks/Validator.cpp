#include "host/checks/Validator.h"

#include "host/allocations/AllocationCount.h"
#include "host/checks/BlockTimes.h"
#include "host/hosting/ModuleKind.h"
#include "host/hosting/PinText.h"
#include "host/checks/ScratchWavFiles.h"
#include "host/checks/ScriptedRun.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <ctime>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace tbhost {

namespace {

bool HasText(const char* text) {
    return text != nullptr && text[0] != '\0';
}

bool IsInput(const TBPinInfo& pin) {
    return pin.direction == DIR_IN || pin.direction == DIR_PARAMETER;
}

bool ValidDirection(int32_t direction) {
    return direction == DIR_IN || direction == DIR_OUT || direction == DIR_PARAMETER;
}

bool ValidDatatype(int32_t datatype) {
    return datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_MIDI || datatype == 3 || datatype == DT_BOOL ||
           datatype == DT_AUDIO || datatype == DT_FLOAT;
}

template <size_t N>
bool AllZero(const int32_t (&words)[N]) {
    for (int32_t word : words)
        if (word != 0) return false;
    return true;
}

// What is wrong with one pin's description; empty when nothing is. An
// enumeration's default is read as the tool reads it (EnumDomain::DefaultOf).
std::string PinProblems(const TBPinInfo& pin) {
    std::ostringstream problems;
    if (!HasText(pin.name)) problems << " no name;";
    if (!ValidDirection(pin.direction)) problems << " direction " << pin.direction << " is no direction;";
    if (!ValidDatatype(pin.datatype)) problems << " datatype " << pin.datatype << " is no datatype;";
    if (pin.direction == DIR_PARAMETER && pin.datatype != DT_ENUM && pin.datatype != DT_FLOAT)
        problems << " a parameter must be an enumeration or a float;";
    if (pin.direction == DIR_OUT && pin.default_value != nullptr) problems << " an output gives a default;";
    if (pin.datatype == DT_ENUM) {
        EnumDomain domain;
        std::string error;
        int32_t value = 0;
        if (!HasText(pin.datatype_extra) || !ParseEnumText(pin.datatype_extra, &domain, &error))
            problems << " enumeration text unreadable (" << (HasText(pin.datatype_extra) ? error : "none") << ");";
        else if (pin.default_value != nullptr && !domain.DefaultOf(pin.default_value, &value, &error))
            problems << " default \"" << pin.default_value << "\" " << error << ";";
    } else if (pin.default_value != nullptr) {
        double number = 0.0;
        if (!ParseNumber(pin.default_value, &number)) problems << " default \"" << pin.default_value << "\" is no number;";
    }
    if (pin.datatype == DT_TEXT && (pin.flags & PIN_FLAG_FILE_NAME) != 0 &&
        (!HasText(pin.datatype_extra) || std::string(pin.datatype_extra).find('.') != std::string::npos))
        problems << " a file-name pin needs a bare extension;";
    return problems.str();
}

struct Outcome {
    CheckStatus status;
    std::string detail;
};

Outcome PassIf(bool passed, const std::string& why_not) {
    return passed ? Outcome{CheckStatus::Passed, std::string()} : Outcome{CheckStatus::Failed, why_not};
}

Outcome Skip(const std::string& why) {
    return {CheckStatus::Skipped, why};
}

// Which output samples a check calls out, and what it calls them.
struct OutputRule {
    bool (*is_bad)(float sample);
    std::string what;
};

bool IsNotFinite(float sample) {
    return !std::isfinite(sample);
}

bool IsDenormal(float sample) {
    return std::fpclassify(sample) == FP_SUBNORMAL;
}

std::string Printed(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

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

// File descriptors the process holds open. Windows handles are not
// counted: wine answers no count.
size_t OpenHandleCount() {
#if defined(_WIN32)
    return 0;
#else
    size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
#endif
}

// The sample rates and host block sizes of the checks that depend on them.
const float kMatrixRates[] = {44100.0f, 48000.0f, 96000.0f};
const int32_t kMatrixBlockSizes[] = {1, 64, 512, 4096};

// One check on one library: loads the library, then drives fresh module
// objects from it with random choices that follow from the seed alone.
class CheckRun {
public:
    CheckRun(const std::string& path, const ValidationOptions& options)
        : m_options(options), m_random(options.seed) {
        m_kind = ModuleKind::Load(path, &m_load_error);
    }

    Outcome LibraryLoads() { return PassIf(m_kind != nullptr, m_load_error); }

    Outcome OneRevision() {
        return PassIf(!m_kind->ExportsBoth(), "exports main as well as getModuleProperties and makeModule");
    }

    Outcome Record() {
        std::ostringstream wrong;
        if (m_kind->IsFactory()) {
            std::unique_ptr<HostedModule> module =
                HostedModule::CreateFactory(m_kind->Make(), 0, TB_MODULE_TYPE_OBJECT, 0x5EED);
            if (!module) return PassIf(false, "makeModule(0, 1) answered null");
            const TBFactoryRecord& r = *module->FactoryRecord();
            if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
            if (r.fixed_one != 1) wrong << " word 4 is " << r.fixed_one << ", not 1;";
            if (r.host_context != 0x5EED) wrong << " the host context was not kept;";
            if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr || r.event_entry == nullptr)
                wrong << " an entry or the object is null;";
            if (r.reserved_16 != 0 || !AllZero(r.reserved_32)) wrong << " a reserved word is not 0;";
        } else {
            std::unique_ptr<HostedModule> module = m_kind->NewInstance();
            if (!module) return PassIf(false, "main answered null");
            const TBModuleRecord& r = *module->Record();
            if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
            if (r.fixed_one != 1) wrong << " word 40 is " << r.fixed_one << ", not 1;";
            if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr)
                wrong << " an entry or the object is null;";
            if (!AllZero(r.reserved_8) || r.reserved_36 != 0 || !AllZero(r.reserved_48))
                wrong << " a reserved word is not 0;";
        }
        return PassIf(wrong.str().empty(), wrong.str().substr(wrong.str().empty() ? 0 : 1));
    }

    Outcome FactoryEntries() {
        if (!m_kind->IsFactory()) return Skip("a single-module library has no factory entries");
        TBModuleInfo first = TBModuleInfo();
        TBModuleInfo second = TBModuleInfo();
        const int32_t answer0 = m_kind->Properties()(0, &first);
        const int32_t answer1 = m_kind->Properties()(1, &second);
        if (answer0 != 1 || answer1 != 0 || first.flags != TB_MODULE_KIND_FLAGS || second.flags != TB_MODULE_KIND_FLAGS)
            return PassIf(false, "getModuleProperties answers " + std::to_string(answer0) + " and " +
                                     std::to_string(answer1) + ", flags " + std::to_string(first.flags) + " and " +
                                     std::to_string(second.flags) + " for kinds 0 and 1");
        TBFactoryRecord* other_kind = m_kind->Make()(1, TB_MODULE_TYPE_OBJECT, nullptr, 0);
        TBFactoryRecord* other_type = m_kind->Make()(0, 2, nullptr, 0);
        return PassIf(other_kind == nullptr && other_type == nullptr, "makeModule created a module for kind 1 or type 2");
    }

    Outcome ModuleDescription() {
        TBModuleInfo info = TBModuleInfo();
        const bool described = m_kind->Describe(&info);
        return PassIf(described && HasText(info.name) && HasText(info.id) && HasText(info.about),
                      described ? "a text is missing or empty" : "the module gave no description");
    }

    Outcome PinDescriptions() {
        std::unique_ptr<HostedModule> module = m_kind->NewInstance();
        const std::vector<TBPinInfo>& pins = module->DescribePins();
        std::ostringstream problems;
        for (size_t i = 0; i < pins.size(); ++i) {
            const std::string found = PinProblems(pins[i]);
            if (!found.empty()) problems << " pin " << i << ":" << found;
        }
        if (!problems.str().empty()) return PassIf(false, problems.str().substr(1));
        return {CheckStatus::Passed, std::to_string(pins.size()) + " pins"};
    }

    Outcome NoPinBelowZero() {
        std::unique_ptr<HostedModule> module = m_kind->NewInstance();
        TBPinInfo beyond = TBPinInfo();
        return PassIf(module->Dispatch(DISPATCH_DESCRIBE_PIN, -1, 0, &beyond) == 0, "pin -1 was described");
    }

    Outcome IdleAfterCreation() {
        if (m_kind->IsFactory()) return Skip("the factory revision keeps its events in the host");
        std::unique_ptr<HostedModule> module = m_kind->NewInstance();
        return PassIf(module->Dispatch(DISPATCH_IS_IDLE) == 1, "DISPATCH_IS_IDLE answered 0");
    }

    Outcome ManyInstances() {
        std::vector<std::unique_ptr<HostedModule>> instances;
        for (int i = 0; i < 50; ++i) {
            instances.push_back(m_kind->NewInstance());
            if (!instances.back()) return PassIf(false, "instance " + std::to_string(i) + " was refused");
            instances.back()->SetClock(static_cast<uint32_t>(m_random()));
            instances.back()->Startup();
            instances.back()->RunBlock(64);
        }
        bool shut = true;
        for (size_t i = 0; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
        for (size_t i = 1; i < instances.size(); i += 2) instances[i]->RunBlock(32);
        for (size_t i = 1; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
        return PassIf(shut, "DISPATCH_SHUTDOWN did not answer 1");
    }

    Outcome NullHost() {
        if (!m_kind->NewInstance(false)) return PassIf(false, "the entry refused a null callback");
        std::unique_ptr<HostedModule> module = StartedInstance(0.0f, 0, 0, false);
        Drive(*module, 20, true);
        return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    Outcome RandomDriving() {
        std::unique_ptr<HostedModule> module = StartedInstance();
        module->SetSampleRate(m_random() % 2 == 0 ? 44100.0f : 48000.0f);
        Drive(*module, m_options.random_blocks, true);
        return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    Outcome FiniteOutputs() {
        const std::string found = FirstBadOutputOverMatrix({IsNotFinite, "a non-finite sample"});
        return PassIf(found.empty(), found);
    }

    // Denormal samples are legal, but slow down whatever processes them next.
    Outcome DenormalOutputs() {
        const std::string found = FirstBadOutputOverMatrix({IsDenormal, "a denormal sample"});
        return found.empty() ? Outcome{CheckStatus::Passed, std::string()} : Outcome{CheckStatus::Warned, found};
    }

    // Fails a module that cannot keep up with real time at a small block
    // size, which a module that waits (sleeps, locks, file reads) in its
    // processing calls cannot; warns of a block whose processor time is far
    // above the median.
    Outcome RealTime() {
        const float rate = 48000.0f;
        const int32_t frames = 64;
        const int32_t blocks = 400;
        std::unique_ptr<HostedModule> module = StartedInstance(rate, frames);
        Drive(*module, 20, false, frames);
        std::vector<uint64_t> cpu;
        double wall_seconds = 0.0;
        const long waits_before = VoluntaryWaits();
        for (int32_t b = 0; b < blocks; ++b) {
            FillAudioInputs(*module, 0, frames, false);
            if (m_random() % 8 == 0) QueueRandomEvents(*module, 1, frames, false, false);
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
        // Where waits are not counted, time passed is the measure; on a
        // loaded machine it includes others' work.
        if (waits < 0 && wall_seconds > kRealTimeShare * audio_seconds)
            return {CheckStatus::Failed, measured.str() + ": the module waits or works too long (more than " +
                                             std::to_string(static_cast<int>(kRealTimeShare * 100)) + "% of real time)"};
        if (IsFarSlowerThanMedian(times, kSlowBlockFactor, kSlowBlockFloorNanoseconds))
            return {CheckStatus::Warned, measured.str() + " (block " + SlowestIndex(cpu) + ")"};
        return {CheckStatus::Passed, measured.str()};
    }

    // Processing calls that deliver a new file name are not counted: loading
    // a file takes memory.
    Outcome Allocations() {
#if defined(_WIN32)
        return Skip("a Win32 module library carries its own allocator, which this process cannot count");
#else
        if (!AllocationCountingAvailable()) return Skip("this process does not count allocations (tbrunner does)");
        const int32_t frames = 256;
        const int32_t calls = 300;
        std::unique_ptr<HostedModule> module = StartedInstance(48000.0f, frames);
        Drive(*module, 50, false, frames);
        ResetAllocationCount();
        for (int32_t b = 0; b < calls; ++b) {
            FillAudioInputs(*module, 0, frames, false);
            if (m_random() % 3 == 0) QueueRandomEvents(*module, 1 + m_random() % 8, frames, false, false);
            {
                const AllocationCountScope counting(AllocationCounting::On);
                module->RunBlock(frames);
            }
            module->ClearCalls();
        }
        const uint64_t count = CountedAllocations();
        const std::string measured = std::to_string(count) + " heap allocations in " + std::to_string(calls) +
                                     " processing calls after warm-up";
        return count == 0 ? Outcome{CheckStatus::Passed, measured} : Outcome{CheckStatus::Failed, measured};
#endif
    }

    Outcome BlockSplit() { return ScriptsAgree(ScriptedCheck::block_split); }
    Outcome Determinism() { return ScriptsAgree(ScriptedCheck::determinism); }
    Outcome ClockWrap() { return ScriptsAgree(ScriptedCheck::clock_wrap); }

    // Seeded scripts rendered in random blocks at random buffer offsets, at
    // each sample rate and host block size: every processing call writes
    // each output sample of its range and nothing outside it.
    Outcome OutputsWritten() {
        const std::vector<TBPinInfo> pins = StartedInstance()->DescribePins();
        uint32_t script_seed = m_options.seed;
        for (float rate : kMatrixRates) {
            for (int32_t block_size : kMatrixBlockSizes) {
                ScriptShape shape;
                shape.block_size = block_size;
                shape.sample_rate = rate;
                // Blocks of 1 cost a processing call a sample; larger blocks
                // get a few whole blocks.
                shape.length = std::max(2000, 4 * block_size);
                Script script;
                MakeScript(pins, script_seed++, shape, &script);
                ScriptSplit split;
                split.random_blocks = true;
                split.split_seed = script.seed;
                const Rendering rendering = RenderScript(*m_kind, script, split);
                if (!rendering.output_faults.empty())
                    return PassIf(false, rendering.output_faults + " (seed " + std::to_string(script.seed) + ", " +
                                             Printed(rate) + " Hz, random blocks of 1.." +
                                             std::to_string(block_size) + ")");
            }
        }
        return {CheckStatus::Passed, std::to_string(script_seed - m_options.seed) +
                                         " scripts in random blocks at random offsets, every output sample written"};
    }

    // Every cycle leaves events queued for later than the block it ran.
    Outcome LifeCycles() {
        const int cycles = 1000;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            std::unique_ptr<HostedModule> module;
            try {
                module = StartedInstance(0.0f, 0, static_cast<uint32_t>(m_random()));
            } catch (const std::runtime_error& refused) {
                return PassIf(false, "creation " + std::to_string(cycle + 1) + ": " + refused.what());
            }
            Drive(*module, 1, false, 64);
            QueueRandomEvents(*module, 1 + m_random() % 16, 100000, false);
            if (module->Shutdown() != 1)
                return PassIf(false, "DISPATCH_SHUTDOWN did not answer 1 in cycle " + std::to_string(cycle + 1));
        }
        return {CheckStatus::Passed, std::to_string(cycles) + " cycles"};
    }

    // Each cycle loads the library afresh, runs a module and unloads it; the
    // process must not keep anything of it (open handles) behind.
    Outcome LoadUnload() {
        const int cycles = 100;
        const std::string path = m_kind->Path();
        m_kind.reset();  // else every load below only counts up
        std::unique_ptr<ModuleKind> kind;
        size_t handles_before = 0;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (cycle == 10) handles_before = OpenHandleCount();
            std::string error;
            kind = ModuleKind::Load(path, &error);
            if (!kind) return PassIf(false, "load " + std::to_string(cycle + 1) + ": " + error);
            std::unique_ptr<HostedModule> module = kind->NewInstance();
            if (!module) return PassIf(false, "creation after load " + std::to_string(cycle + 1) + " was refused");
            m_pins = module->DescribePins();
            module->Startup();
            Drive(*module, 2, false, 64);
            if (module->Shutdown() != 1) return PassIf(false, "DISPATCH_SHUTDOWN did not answer 1");
            module.reset();
            kind.reset();
        }
        const size_t handles_after = OpenHandleCount();
        const size_t grown = handles_after > handles_before ? handles_after - handles_before : 0;
        return PassIf(grown < (cycles - 10) / 2,
                      std::to_string(grown) + " more open handles after " + std::to_string(cycles - 10) +
                          " loads and unloads");
    }

    // Plays files the check writes through every file-name pin: a short
    // WAV, one whose data chunk ends early, and a missing file. The module
    // must not crash and its outputs must stay finite; the short WAV should
    // make a sound with the other inputs at their defaults (those at 0
    // raised to 5 volts, a gate's usual level).
    Outcome FileNamePins() {
        std::vector<int32_t> file_pins;
        {
            std::unique_ptr<HostedModule> probe = m_kind->NewInstance();
            const std::vector<TBPinInfo>& pins = probe->DescribePins();
            for (size_t p = 0; p < pins.size(); ++p)
                if (pins[p].datatype == DT_TEXT && (pins[p].flags & PIN_FLAG_FILE_NAME) != 0 && IsInput(pins[p]))
                    file_pins.push_back(static_cast<int32_t>(p));
        }
        if (file_pins.empty()) return Skip("the module has no file-name pin");
        const ScratchWavFiles files(m_options.seed);
        std::ostringstream heard;
        bool silent = false;
        for (int32_t pin : file_pins) {
            for (const ScratchWavFiles::File& file : files.All()) {
                std::map<int32_t, float> peaks;
                const std::string found = PlayFile(pin, file.path, &peaks);
                if (!found.empty()) return PassIf(false, file.what + " on pin " + std::to_string(pin) + ": " + found);
                if (!file.playable) continue;
                heard << "pin " << pin << " played " << file.what << ", peaks";
                float loudest = 0.0f;
                for (const auto& peak : peaks) {
                    heard << " " << Printed(peak.second) << " on \"" << m_pins[peak.first].name << "\"";
                    loudest = std::max(loudest, peak.second);
                }
                heard << "; ";
                silent = silent || loudest == 0.0f;
            }
        }
        return {silent ? CheckStatus::Warned : CheckStatus::Passed,
                heard.str() + "a truncated and a missing file played without harm"};
    }


    // 5000 MIDI events due within 100 blocks must all be delivered by the
    // end of the 101st. The factory host holds the events itself and sees
    // any left behind. Of a single-module queue the host sees only the idle
    // answer, which a module keeping calls of its own queued (a periodic
    // call) never gives; an instance run alike without the burst tells
    // whose events keep the queue busy.
    Outcome MidiBurst() {
        std::unique_ptr<HostedModule> burst = StartedInstance();
        std::unique_ptr<HostedModule> alike = StartedInstance();
        const uint32_t start = burst->Clock();
        for (int i = 0; i < 5000; ++i) burst->QueueMidi(start + static_cast<uint32_t>(m_random() % 6400), RandomWord());
        for (int block = 0; block < 101; ++block) {
            for (HostedModule* module : {burst.get(), alike.get()}) {
                module->RunBlock(64);
                module->ClearCalls();
            }
        }
        std::string unsure;
        bool drained = true;
        if (burst->IsFactory()) {
            drained = burst->OverdueEvents() == 0;
        } else if (alike->Dispatch(DISPATCH_IS_IDLE) == 1) {
            drained = burst->Dispatch(DISPATCH_IS_IDLE) == 1;
        } else {
            unsure = "the module keeps calls of its own queued, so its idle answer cannot show the burst's events";
        }
        if (!drained) return PassIf(false, "MIDI events stayed queued after their time");
        if (burst->Shutdown() != 1) return PassIf(false, "DISPATCH_SHUTDOWN did not answer 1");
        return {CheckStatus::Passed, unsure};
    }

    Outcome ShutdownWithEvents() {
        std::unique_ptr<HostedModule> module = StartedInstance();
        QueueRandomEvents(*module, 100, 1000, true);
        return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    bool Loaded() const { return m_kind != nullptr; }
    const std::string& LoadError() const { return m_load_error; }

private:
    // A new instance, started with the sample rate and block size given
    // (those of the module's own choice where 0) and its clock at
    // `start_clock`; the random inputs and events follow the pins it
    // describes.
    std::unique_ptr<HostedModule> StartedInstance(float sample_rate = 0.0f, int32_t block_size = 0,
                                                  uint32_t start_clock = 0, bool with_callback = true) {
        std::unique_ptr<HostedModule> module = m_kind->NewInstance(with_callback);
        if (!module) throw std::runtime_error("the module entry answered null");
        if (sample_rate > 0.0f) module->SetSampleRate(sample_rate);
        if (block_size > 0) module->SetBlockSize(block_size);
        module->SetClock(start_clock);
        m_pins = module->DescribePins();
        module->Startup();
        return module;
    }

    // The scripts of a check follow from the run's seed: one per 100
    // random blocks asked for, at least one.
    Outcome ScriptsAgree(ScriptedCheck check) {
        const int32_t scripts = std::max(1, m_options.random_blocks / 100);
        ScriptedVerdict verdict{true, std::string()};
        for (int32_t k = 0; k < scripts && verdict.passed; ++k)
            verdict = RunScriptedCheck(*m_kind, check, m_options.seed + static_cast<uint32_t>(k));
        if (!verdict.passed) return PassIf(false, verdict.reason);
        return {CheckStatus::Passed, std::to_string(scripts) + " script(s) alike, the last: " + verdict.reason};
    }

    // Drives a fresh instance at each sample rate and block size with
    // finite inputs for about the same length of audio; the first output
    // sample `bad` holds wrong, with where it came.
    std::string FirstBadOutputOverMatrix(const OutputRule& bad) {
        for (float rate : kMatrixRates) {
            for (int32_t frames : kMatrixBlockSizes) {
                std::unique_ptr<HostedModule> module = StartedInstance(rate, frames);
                const int32_t blocks = std::max(2, m_options.random_blocks * 32 / frames);
                const std::string found = Drive(*module, blocks, false, frames, &bad);
                if (!found.empty())
                    return found + " at " + Printed(rate) + " Hz in blocks of " + std::to_string(frames);
            }
        }
        return std::string();
    }

    // Runs a fresh instance with a file on a file-name pin and the other
    // inputs at their defaults, those at 0 raised to 5 volts; the peak of
    // each audio output goes to *peaks, and the answer names a non-finite
    // output sample.
    std::string PlayFile(int32_t file_pin, const std::string& path, std::map<int32_t, float>* peaks) {
        std::unique_ptr<HostedModule> module = StartedInstance(48000.0f, 256);
        module->SetText(file_pin, path);
        module->QueuePinEvent(module->Clock(), file_pin, Changed, 0);
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_AUDIO || !IsInput(m_pins[p])) continue;
            double volts = 0.0;
            if (m_pins[p].default_value != nullptr) ParseNumber(m_pins[p].default_value, &volts);
            const float level = volts == 0.0 ? 0.5f : static_cast<float>(volts / 10.0);
            float* buffer = module->Buffer(static_cast<int32_t>(p));
            std::fill(buffer, buffer + HostedModule::kBufferCapacity, level);
            module->QueuePinEvent(module->Clock(), static_cast<int32_t>(p), Changed, FloatBits(level));
        }
        const OutputRule non_finite{IsNotFinite, "a non-finite sample"};
        for (int32_t block = 0; block < 100; ++block) {
            module->RunBlock(256);
            module->ClearCalls();
            const std::string found = FirstBadOutput(*module, 0, 256, non_finite, block);
            if (!found.empty()) return found;
            for (size_t p = 0; p < m_pins.size(); ++p) {
                if (m_pins[p].datatype != DT_AUDIO || m_pins[p].direction != DIR_OUT) continue;
                const float* buffer = module->Buffer(static_cast<int32_t>(p));
                float& peak = (*peaks)[static_cast<int32_t>(p)];
                for (int32_t i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(buffer[i]));
            }
        }
        return std::string();
    }

    // Runs blocks with random inputs and events: `frames` samples each, or a
    // random count from 1 to 4096 at a random buffer offset when 0. Wild
    // inputs include NaN, infinities and huge values; otherwise every input
    // stays finite and within its pin's domain, and the answer names the
    // first output sample `bad` holds wrong.
    std::string Drive(HostedModule& module, int32_t blocks, bool wild, int32_t frames = 0,
                      const OutputRule* bad = nullptr) {
        std::string found;
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t n = frames > 0 ? frames : 1 + static_cast<int32_t>(m_random() % 4096);
            const int32_t offset = static_cast<int32_t>(m_random() % (HostedModule::kBufferCapacity - n + 1));
            FillAudioInputs(module, offset, n, wild);
            if (m_random() % 3 == 0) QueueRandomEvents(module, 1 + m_random() % 8, n, wild);
            if (wild && m_random() % 5 == 0) QueueMidiRun(module, n);
            if (wild && m_random() % 20 == 0) {
                module.SetClock(module.Clock() + m_random() % 5000);
                module.Dispatch(DISPATCH_RESYNC);
            }
            module.RunBlock(n, offset);
            module.ClearCalls();
            if (found.empty() && bad != nullptr) found = FirstBadOutput(module, offset, n, *bad, b);
        }
        return found;
    }

    void FillAudioInputs(HostedModule& module, int32_t offset, int32_t frames, bool wild) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_AUDIO || !IsInput(m_pins[p])) continue;
            float* buffer = module.Buffer(static_cast<int32_t>(p));
            for (int32_t i = offset; i < offset + frames; ++i) buffer[i] = RandomSample(wild);
        }
    }

    std::string FirstBadOutput(HostedModule& module, int32_t offset, int32_t frames, const OutputRule& bad,
                               int32_t block) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_AUDIO || m_pins[p].direction != DIR_OUT) continue;
            const float* buffer = module.Buffer(static_cast<int32_t>(p));
            for (int32_t i = offset; i < offset + frames; ++i)
                if (bad.is_bad(buffer[i]))
                    return "output pin " + std::to_string(p) + " gave " + bad.what + " (" + Printed(buffer[i]) +
                           ") in block " + std::to_string(block);
        }
        return std::string();
    }

    // Events on random input pins; text pins (file names: a new file is
    // loaded, which takes time and memory) only `with_texts`.
    void QueueRandomEvents(HostedModule& module, uint32_t count, int32_t within, bool wild, bool with_texts = true) {
        std::vector<int32_t> inputs;
        for (size_t p = 0; p < m_pins.size(); ++p)
            if (IsInput(m_pins[p]) && (with_texts || m_pins[p].datatype != DT_TEXT))
                inputs.push_back(static_cast<int32_t>(p));
        if (inputs.empty()) return;
        for (uint32_t e = 0; e < count; ++e) {
            const int32_t pin = inputs[m_random() % inputs.size()];
            const uint32_t stamp = module.Clock() + static_cast<uint32_t>(m_random() % within);
            const int32_t status = static_cast<int32_t>(m_random() % 3);
            if (m_pins[pin].datatype == DT_MIDI) {
                module.QueueMidi(stamp, RandomWord());
                continue;
            }
            if (m_pins[pin].datatype == DT_TEXT) module.SetText(pin, wild ? RandomPath() : std::string());
            module.QueuePinEvent(stamp, pin, status, RandomValue(m_pins[pin], wild));
        }
    }

    void QueueMidiRun(HostedModule& module, int32_t within) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_MIDI || !IsInput(m_pins[p])) continue;
            const uint32_t count = m_random() % 200;
            for (uint32_t e = 0; e < count; ++e)
                module.QueueMidi(module.Clock() + static_cast<uint32_t>(m_random() % within), RandomWord());
        }
    }

    int32_t RandomWord() { return static_cast<int32_t>(m_random()); }

    float RandomSample(bool wild) {
        const float finite = std::uniform_real_distribution<float>(-2.0f, 2.0f)(m_random);
        if (!wild) return finite;
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, -0.0f, 1e-40f,
                                  std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
        return m_random() % 4 == 0 ? specials[m_random() % 10] : finite;
    }

    int32_t RandomValue(const TBPinInfo& pin, bool wild) {
        if (wild && m_random() % 2 == 0) return RandomWord();
        switch (pin.datatype) {
        case DT_FLOAT: {
            const float value = RandomSample(wild);
            int32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return bits;
        }
        case DT_BOOL: return static_cast<int32_t>(m_random() % 2);
        case DT_ENUM: {
            EnumDomain domain;
            std::string error;
            if (pin.datatype_extra == nullptr || !ParseEnumText(pin.datatype_extra, &domain, &error)) return 0;
            if (domain.is_range)
                return domain.low + static_cast<int32_t>(m_random() % (static_cast<uint32_t>(domain.high - domain.low) + 1));
            return domain.items[m_random() % domain.items.size()].value;
        }
        default: return RandomWord();
        }
    }

    std::string RandomPath() {
        const char* paths[] = {"", "/nonexistent/file.wav", "Z:\\nothing.wav", "\x01\x02\x03", "."};
        return paths[m_random() % 5];
    }

    ValidationOptions m_options;
    std::mt19937 m_random;
    std::unique_ptr<ModuleKind> m_kind;
    std::string m_load_error;
    std::vector<TBPinInfo> m_pins;
};

struct CheckEntry {
    CheckInfo info;
    Outcome (CheckRun::*run)();
};

const std::vector<CheckEntry>& CheckTable() {
    static const std::vector<CheckEntry> table = {
        {{"library-loads", "the library loads and exports a module entry", true}, &CheckRun::LibraryLoads},
        {{"one-revision", "the library exports the entries of one SDK revision only", false}, &CheckRun::OneRevision},
        {{"record", "the entry creates a module whose record is as the interface fixes it", true}, &CheckRun::Record},
        {{"factory-entries", "getModuleProperties describes kind 0 only, with flags 2080; makeModule refuses other "
                             "kinds and types", false},
         &CheckRun::FactoryEntries},
        {{"module-description", "the module description has a name, an identifier and a help text", false},
         &CheckRun::ModuleDescription},
        {{"pin-descriptions", "every pin description is well formed", false}, &CheckRun::PinDescriptions},
        {{"no-pin-below-zero", "no pin is described below index 0", false}, &CheckRun::NoPinBelowZero},
        {{"idle-after-creation", "a new module is idle", false}, &CheckRun::IdleAfterCreation},
        {{"many-instances", "50 instances live side by side", false}, &CheckRun::ManyInstances},
        {{"null-host", "the module runs with a null host callback", false}, &CheckRun::NullHost},
        {{"random-driving", "random blocks, offsets, pin values and events (NaN, infinities, huge values)", false},
         &CheckRun::RandomDriving},
        {{"finite-outputs", "finite outputs for finite inputs, at 44.1, 48 and 96 kHz in blocks of 1 to 4096", false},
         &CheckRun::FiniteOutputs},
        {{"denormal-outputs", "no denormal outputs for finite inputs (a warning), over the same matrix", false},
         &CheckRun::DenormalOutputs},
        {{"block-split", "a seeded script rendered in blocks of one size and in random blocks at random offsets "
                         "gives the same bits, and the same output calls at the same clocks",
          false},
         &CheckRun::BlockSplit},
        {{"determinism", "two fresh instances fed the same seeded script give the same bits and output calls", false},
         &CheckRun::Determinism},
        {{"clock-wrap", "a seeded script whose clock passes 2^32 gives the bits and output calls of one from 0", false},
         &CheckRun::ClockWrap},
        {{"outputs-written", "each processing call writes every output sample of its range and nothing outside it, "
                             "in random blocks at 44.1, 48 and 96 kHz and host block sizes of 1 to 4096",
          false},
         &CheckRun::OutputsWritten},
        {{"real-time", "processing keeps well ahead of real time; no block far slower than the median", false},
         &CheckRun::RealTime},
        {{"allocations", "no heap allocation in processing calls after warm-up", false}, &CheckRun::Allocations},
        {{"midi-burst", "a burst of 5000 MIDI events is delivered in time", false}, &CheckRun::MidiBurst},
        {{"shutdown-with-events", "shutdown with events still queued", false}, &CheckRun::ShutdownWithEvents},
        {{"life-cycles", "1000 create, start, run, shutdown cycles with events left queued", false},
         &CheckRun::LifeCycles},
        {{"load-unload", "100 loads and unloads of the library, with a module run each time, leave no handle open",
          false},
         &CheckRun::LoadUnload},
        {{"file-name-pins", "file-name pins play a short WAV, a truncated one and a missing file", false},
         &CheckRun::FileNamePins},
    };
    return table;
}

const CheckEntry* FindEntry(const std::string& name) {
    for (const CheckEntry& entry : CheckTable())
        if (name == entry.info.name) return &entry;
    return nullptr;
}

double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

const char* StatusWord(CheckStatus status) {
    switch (status) {
    case CheckStatus::Passed: return "pass";
    case CheckStatus::Warned: return "warn";
    case CheckStatus::Failed: return "fail";
    case CheckStatus::Skipped: return "skip";
    case CheckStatus::Crashed: return "crashed";
    case CheckStatus::TimedOut: return "timeout";
    }
    return "fail";
}

bool StatusFromWord(const std::string& word, CheckStatus* status) {
    for (CheckStatus s : {CheckStatus::Passed, CheckStatus::Warned, CheckStatus::Failed, CheckStatus::Skipped,
                          CheckStatus::Crashed, CheckStatus::TimedOut}) {
        if (word == StatusWord(s)) {
            *status = s;
            return true;
        }
    }
    return false;
}

bool LetsLibraryPass(CheckStatus status) {
    return status == CheckStatus::Passed || status == CheckStatus::Warned || status == CheckStatus::Skipped;
}

const std::vector<CheckInfo>& Checks() {
    static const std::vector<CheckInfo> checks = [] {
        std::vector<CheckInfo> infos;
        for (const CheckEntry& entry : CheckTable()) infos.push_back(entry.info);
        return infos;
    }();
    return checks;
}

const CheckInfo* FindCheck(const std::string& name) {
    const CheckEntry* entry = FindEntry(name);
    return entry != nullptr ? &entry->info : nullptr;
}

CheckResult RunCheck(const std::string& library_path, const std::string& check, const ValidationOptions& options) {
    CheckResult result;
    result.name = check;
    result.seed = options.seed;
    const double start = ProcessCpuSeconds();
    const CheckEntry* entry = FindEntry(check);
    Outcome outcome{CheckStatus::Failed, "no check is named \"" + check + "\""};
    if (entry != nullptr) {
        try {
            CheckRun run(library_path, options);
            if (!run.Loaded() && entry->run != &CheckRun::LibraryLoads)
                outcome = {CheckStatus::Failed, run.LoadError()};
            else
                outcome = (run.*entry->run)();
        } catch (const std::exception& e) {
            outcome = {CheckStatus::Failed, e.what()};
        }
    }
    result.status = outcome.status;
    result.detail = outcome.detail;
    result.cpu_seconds = ProcessCpuSeconds() - start;
    return result;
}

std::vector<CheckResult> Validate(const std::string& library_path, const ValidationOptions& options) {
    std::vector<CheckResult> results;
    std::string failed_gate;
    for (const CheckInfo& check : Checks()) {
        if (!failed_gate.empty()) {
            CheckResult skipped;
            skipped.name = check.name;
            skipped.status = CheckStatus::Skipped;
            skipped.detail = "not run: " + failed_gate + " failed";
            skipped.seed = options.seed;
            results.push_back(skipped);
            continue;
        }
        results.push_back(RunCheck(library_path, check.name, options));
        if (check.gate && results.back().status == CheckStatus::Failed) failed_gate = check.name;
    }
    return results;
}

}  // namespace tbhost
