// Random patches of the five modules (random wiring of matching datatypes,
// each instance with its own seeded script of audio, pin events, texts,
// MIDI and WAV files for the player) give the same output bits and output
// calls, pin by pin, for one block size and for random block lengths, from
// clock 0 and from just below the clock's wrap, asleep or always called.
#include "host/checks/ScriptRandom.h"
#include "host/checks/ScriptedRun.h"
#include "host/hosting/LocalModule.h"
#include "host/hosting/PinRules.h"
#include "host/loading/ModuleLibrary.h"
#include "host/patching/Patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using tbhost::PatchWire;
using tbhost::ScriptRandom;

// Library indices are positions in this list, and MakePatch draws them with Below(5), one for each
// entry.
const char* const kModules[] = {"hushlatch", "thresher", "sievo", "fanrout", "reelix"};
const int32_t kBlockSize = 64;
// 3000 is not a multiple of 64, so the last block holds 3000 - 46 * 64 = 56 samples.
const int32_t kLength = 3000;

struct Library {
    std::shared_ptr<const tbhost::ModuleKind> kind;
    std::vector<TBPinInfo> pins;
};

const std::vector<Library>& Libraries() {
    // Loaded once for all tests; a load failure throws with the loader's message, and each pin
    // list comes from a throwaway instance.
    static const std::vector<Library> libraries = [] {
        std::vector<Library> loaded;
        for (const char* module : kModules) {
            std::string error;
            std::shared_ptr<const tbhost::ModuleKind> kind =
                tbhost::ModuleKind::Load(tbhost::ExecutableDirectory() + tbhost::LibraryFileName(module), &error);
            if (!kind) throw std::runtime_error(error);
            loaded.push_back({kind, kind->NewInstance()->DescribePins()});
        }
        return loaded;
    }();
    return libraries;
}

// A patch's plan: which library each instance is, its script, the wires.
struct RandomPatch {
    std::vector<size_t> library;
    std::vector<std::unique_ptr<tbhost::Script>> scripts;
    std::vector<PatchWire> wires;
    std::string text;  // for failure messages
};

// Each audio or MIDI input of instance to may get a first wire and, only if that one was made, a
// second, since the loop stops at the first failed Chance; inputs of other datatypes get none.
void WireInputs(size_t to, const std::vector<TBPinInfo>& pins, const RandomPatch& patch, ScriptRandom& random,
                std::vector<PatchWire>* wires) {
    for (int32_t input = 0; input < static_cast<int32_t>(pins.size()); ++input) {
        const TBPinInfo& pin = pins[input];
        if (!tbhost::IsInputPin(pin) || (pin.datatype != DT_AUDIO && pin.datatype != DT_MIDI)) continue;
        for (int32_t wire = 0; wire < 2 && random.Chance(wire == 0 ? 60 : 25); ++wire) {
            std::vector<std::pair<size_t, int32_t>> outputs;
            // MIDI loops that fan out multiply their messages each time
            // round, as in any host; audio loops stay in.
            const size_t sources = pin.datatype == DT_MIDI ? to : patch.library.size();
            // patch.library is complete before any wiring, so audio may come from later instances
            // or from to itself and form loops, while MIDI comes only from instances before it.
            for (size_t from = 0; from < sources; ++from) {
                const std::vector<TBPinInfo>& other = Libraries()[patch.library[from]].pins;
                for (int32_t out = 0; out < static_cast<int32_t>(other.size()); ++out)
                    if (tbhost::IsOutputPin(other[out]) && other[out].datatype == pin.datatype)
                        outputs.push_back({from, out});
            }
            if (outputs.empty()) break;
            // Every output of the input's datatype is equally likely, so two wires may pick the
            // same output.
            const auto& chosen = outputs[static_cast<size_t>(random.Below(static_cast<int32_t>(outputs.size())))];
            wires->push_back({chosen.first, chosen.second, to, input});
        }
    }
}

RandomPatch MakePatch(uint32_t seed) {
    ScriptRandom random(seed);
    RandomPatch patch;
    // The same seed draws the same count, libraries, scripts and wires, so a failing patch can be
    // rebuilt from the seed named in text.
    const int32_t count = random.Between(2, 5);
    for (int32_t i = 0; i < count; ++i) patch.library.push_back(static_cast<size_t>(random.Below(5)));
    tbhost::ScriptShape shape;
    shape.length = kLength;
    shape.block_size = kBlockSize;
    shape.sample_rate = 44100.0f;
    for (size_t i = 0; i < patch.library.size(); ++i) {
        const std::vector<TBPinInfo>& pins = Libraries()[patch.library[i]].pins;
        patch.scripts.push_back(std::make_unique<tbhost::Script>());
        // seed * 977 + i gives each instance its own script seed, separate from the wiring
        // generator.
        tbhost::MakeScript(pins, seed * 977u + static_cast<uint32_t>(i), shape, patch.scripts.back().get());
        WireInputs(i, pins, patch, random, &patch.wires);
    }
    patch.text = "seed " + std::to_string(seed) + ":";
    for (size_t i = 0; i < patch.library.size(); ++i) patch.text += std::string(" ") + kModules[patch.library[i]];
    for (const PatchWire& w : patch.wires)
        patch.text += ", " + std::to_string(w.from) + "." + std::to_string(w.output) + "->" + std::to_string(w.to) +
                      "." + std::to_string(w.input);
    return patch;
}

// A script's audio for an input no wire reaches.
class ScriptedSource : public tbhost::SampleSource {
public:
    // Holds a reference, so the script's samples must outlive the run; they do, because RunPatch's
    // patch outlives its engine.
    explicit ScriptedSource(const std::vector<float>& samples) : m_samples(samples) {}
    void Fill(float* samples, int64_t first, int32_t count) override {
        for (int32_t j = 0; j < count; ++j) {
            const size_t at = static_cast<size_t>(first + j);
            // Past the end of the script the input is silent.
            samples[j] = at < m_samples.size() ? m_samples[at] : 0.0f;
        }
    }
    bool Streams() const override { return true; }

private:
    const std::vector<float>& m_samples;
};

bool Wired(const std::vector<PatchWire>& wires, size_t to, int32_t input) {
    return std::any_of(wires.begin(), wires.end(), [&](const PatchWire& w) { return w.to == to && w.input == input; });
}

// Every input pin is listed as connected; an unwired input with scripted audio reads it through a
// ScriptedSource owned by sources, which must therefore live as long as the engine.
tbhost::PatchInstance MakeInstance(const RandomPatch& patch, size_t i,
                                   std::vector<std::unique_ptr<ScriptedSource>>* sources) {
    const Library& library = Libraries()[patch.library[i]];
    const tbhost::Script& script = *patch.scripts[i];
    tbhost::PatchInstance instance;
    instance.name = std::string(kModules[patch.library[i]]) + std::to_string(i);
    instance.module = std::make_unique<tbhost::LocalModule>(library.kind);
    instance.pins = library.pins;
    for (int32_t pin = 0; pin < static_cast<int32_t>(library.pins.size()); ++pin) {
        if (!tbhost::IsInputPin(library.pins[pin])) continue;
        instance.connected.push_back(pin);
        if (Wired(patch.wires, i, pin) || script.inputs[pin].empty()) continue;
        sources->push_back(std::make_unique<ScriptedSource>(script.inputs[pin]));
        instance.audio[pin] = sources->back().get();
    }
    // A wired input's statuses come along its wires.
    for (const tbhost::ScriptEvent& event : script.events) {
        const bool midi = event.type == EVENT_MIDI;
        if (!midi && Wired(patch.wires, i, event.pin)) continue;
        // MIDI events are kept even on wired inputs and pass param1 as both the status and the
        // value field; other events keep param1 and param2.
        instance.events.push_back(
            {event.at, event.pin, midi, event.param1, midi ? event.param1 : event.param2, event.text});
    }
    return instance;
}

// Every instance's audio outputs and host calls over the run.
class Gatherer : public tbhost::PatchObserver {
public:
    // One table per instance, grown pin by pin as audio arrives.
    explicit Gatherer(size_t instances) : m_outputs(instances), m_calls(instances) {}
    void BlockStarted(int64_t, int32_t count, uint32_t) override { m_count = count; }
    void Audio(size_t instance, int32_t pin, const float* samples) override {
        std::vector<std::vector<float>>& outputs = m_outputs[instance];
        if (outputs.size() <= static_cast<size_t>(pin)) outputs.resize(static_cast<size_t>(pin) + 1);
        // m_count from BlockStarted gives the block's length, which varies when block lengths are
        // random.
        outputs[pin].insert(outputs[pin].end(), samples, samples + m_count);
    }
    void Calls(size_t instance, const std::vector<tbhost::HostCall>& calls) override {
        m_calls[instance].insert(m_calls[instance].end(), calls.begin(), calls.end());
    }
    std::vector<tbhost::Rendering> Renderings(uint32_t start_clock) const {
        std::vector<tbhost::Rendering> renderings(m_outputs.size());
        for (size_t i = 0; i < m_outputs.size(); ++i) {
            renderings[i].outputs = m_outputs[i];
            renderings[i].calls = tbhost::ComparedCalls(m_calls[i], start_clock);
        }
        return renderings;
    }

private:
    int32_t m_count = 0;
    std::vector<std::vector<std::vector<float>>> m_outputs;
    std::vector<std::vector<tbhost::HostCall>> m_calls;
};

struct Variant {
    const char* name;
    uint32_t start_clock;
    bool random_blocks;
    bool sleep;
};

// The player, after more than a block of silence, announces it with a
// status stamped with the clock of the processing call in which that
// happened, and so with a clock that depends on how blocks are split.
// Along audio wires that status reaches other inputs, whose modules answer
// with statuses of their own at that clock. By instance: true when such a
// status can reach it.
std::vector<bool> ReachedBySplitStatuses(const RandomPatch& patch) {
    // Flood fill from every reelix instance along audio wires; a starting instance is marked only
    // if a wire leads back to it, and the reached check stops revisits, so loops end.
    std::vector<bool> reached(patch.library.size(), false);
    std::vector<size_t> todo;
    for (size_t i = 0; i < patch.library.size(); ++i)
        if (std::string(kModules[patch.library[i]]) == "reelix") todo.push_back(i);
    while (!todo.empty()) {
        const size_t from = todo.back();
        todo.pop_back();
        for (const PatchWire& w : patch.wires) {
            if (w.from != from || reached[w.to]) continue;
            if (Libraries()[patch.library[from]].pins[w.output].datatype != DT_AUDIO) continue;
            reached[w.to] = true;
            todo.push_back(w.to);
        }
    }
    return reached;
}

// Each run builds fresh instances and sources, so runs share only the plan.
std::vector<tbhost::Rendering> RunPatch(const RandomPatch& patch, const Variant& variant, uint32_t seed) {
    std::vector<std::unique_ptr<ScriptedSource>> sources;
    std::vector<tbhost::PatchInstance> instances;
    for (size_t i = 0; i < patch.library.size(); ++i) instances.push_back(MakeInstance(patch, i, &sources));
    tbhost::PatchOptions options;
    options.block_size = kBlockSize;
    options.length = kLength;
    options.start_clock = variant.start_clock;
    options.sleep = variant.sleep;
    // The split generator is seeded from the seed, separately from the patch's generator, and is
    // held by shared_ptr so every copy of the callback draws from one state.
    auto blocks = std::make_shared<ScriptRandom>(seed ^ 0x9E3779B9u);
    // Random lengths come from Between(1, kBlockSize); runs without random_blocks keep fixed
    // 64-sample blocks.
    if (variant.random_blocks) options.block_lengths = [blocks](int64_t) { return blocks->Between(1, kBlockSize); };
    tbhost::Patch engine(std::move(instances), patch.wires, options);
    Gatherer gatherer(patch.library.size());
    engine.Run(gatherer);
    return gatherer.Renderings(variant.start_clock);
}

TEST(PatchProperties, SplitWrapAndSleepChangeNoRecordedBit) {
    const Variant reference{"blocks of 64 from clock 0, sleeping", 0, false, true};
    // 0u - 1500 puts the wrap halfway through the 3000 samples, and 0u - 7 wraps after seven
    // samples.
    const Variant variants[] = {{"random block lengths", 0, true, true},
                                {"a start just below the clock's wrap", 0u - kLength / 2, false, true},
                                {"random block lengths below the wrap", 0u - 7, true, true},
                                {"no sleep", 0, false, false}};
    // Seeds 1 to 24, each checked against all four variants.
    for (uint32_t seed = 1; seed <= 24; ++seed) {
        const RandomPatch patch = MakePatch(seed);
        const std::vector<tbhost::Rendering> expected = RunPatch(patch, reference, seed);
        const std::vector<bool> split_statuses = ReachedBySplitStatuses(patch);
        for (const Variant& variant : variants) {
            std::vector<tbhost::Rendering> actual = RunPatch(patch, variant, seed);
            for (size_t i = 0; i < expected.size(); ++i) {
                tbhost::Rendering compared = expected[i];
                // Where split statuses reach an instance, its calls may differ with the block
                // lengths, so only its audio is compared.
                if (variant.random_blocks && split_statuses[i]) compared.calls = actual[i].calls;
                const std::string difference =
                    tbhost::CompareRenderings(compared, actual[i], Libraries()[patch.library[i]].pins);
                // An empty difference means equal; the message names the seed, modules, wires,
                // variant and instance.
                EXPECT_EQ(difference, "") << patch.text << "; " << variant.name << ", instance " << i << " ("
                                          << kModules[patch.library[i]] << ")";
            }
        }
    }
}

}  // namespace
