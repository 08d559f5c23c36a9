// The state of one check on one library, and the toolkit the check bodies
// drive modules with: fresh started instances, random blocks, inputs and
// events, and the search for bad output samples. Every random choice comes
// from the one generator here, seeded from the run's seed alone, so a seed
// repeats a check exactly.
#pragma once

#include "host/checks/Validator.h"
#include "host/hosting/ModuleKind.h"

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace tbhost {

// Which output samples a check calls out, and what it calls them.
struct OutputRule {
    bool (*is_bad)(float sample);
    std::string what;
};

bool IsNotFinite(float sample);
bool IsDenormal(float sample);

// What random inputs and events may hold: finite values within each pin's
// domain, or anything (NaN, infinities, huge values, stray texts and codes).
enum class InputRange { Finite, Wild };

class CheckContext {
public:
    // Loads the library; Loaded() tells whether that worked.
    CheckContext(const std::string& path, const ValidationOptions& options);

    bool Loaded() const { return m_kind != nullptr; }
    const std::string& LoadError() const { return m_load_error; }
    // The loaded library; valid while Loaded().
    const ModuleKind& Kind() const { return *m_kind; }
    // Lets the library go (for a check that loads it afresh itself).
    void Unload() { m_kind.reset(); }
    const ValidationOptions& Options() const { return m_options; }
    // The generator's next number, and the same as a signed word.
    uint32_t RandomNumber() { return static_cast<uint32_t>(m_random()); }
    int32_t RandomWord() { return static_cast<int32_t>(m_random()); }
    // The generator as it stands, and going back to it: the choices made
    // after are made again.
    std::mt19937 RandomState() const { return m_random; }
    void ReplayFrom(const std::mt19937& state) { m_random = state; }

    // The pins the random inputs and events follow: those of the instance
    // started last, or given to UsePinsOf.
    const std::vector<TBPinInfo>& Pins() const { return m_pins; }
    void UsePinsOf(HostedModule& module) { m_pins = module.DescribePins(); }

    // The conditions the host makes its calls into instances under; those of
    // the check's row until changed.
    const HostConditions& Conditions() const { return m_conditions; }
    void SetConditions(const HostConditions& conditions) { m_conditions = conditions; }

    // A new instance, started with the sample rate and block size given
    // (those of the module's own choice where 0) and its clock at
    // `start_clock`. Throws std::runtime_error when the entry refuses.
    std::unique_ptr<HostedModule> StartedInstance(float sample_rate = 0.0f, int32_t block_size = 0,
                                                  uint32_t start_clock = 0, bool with_callback = true);

    // Runs blocks with random inputs and events: `frames` samples each, or a
    // random count from 1 to 4096 at a random buffer offset when 0. Returns
    // the first output sample that `bad` calls out, with where it came; empty
    // when none is or `bad` is null.
    std::string Drive(HostedModule& module, int32_t blocks, InputRange range, int32_t frames = 0,
                      const OutputRule* bad = nullptr);
    void FillAudioInputs(HostedModule& module, int32_t offset, int32_t frames, InputRange range);
    // The first sample of the block's range of an audio output that `bad`
    // calls out, named with its pin and `block`; empty when none.
    std::string FirstBadOutput(HostedModule& module, int32_t offset, int32_t frames, const OutputRule& bad,
                               int32_t block);
    // `count` events on random input pins within the next `within` samples;
    // text pins (file names: a new file is loaded, which takes time and
    // memory) only `with_texts`.
    void QueueRandomEvents(HostedModule& module, uint32_t count, int32_t within, InputRange range,
                           bool with_texts = true);

private:
    void QueueMidiRun(HostedModule& module, int32_t within);
    float RandomSample(InputRange range);
    int32_t RandomValue(const TBPinInfo& pin, InputRange range);
    std::string RandomPath();

    ValidationOptions m_options;
    HostConditions m_conditions;
    std::mt19937 m_random;
    std::unique_ptr<ModuleKind> m_kind;
    std::string m_load_error;
    std::vector<TBPinInfo> m_pins;
};

}  // namespace tbhost
