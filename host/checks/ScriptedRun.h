// Seeded scripts that drive any module library through the host stand-in:
// from the module's pin descriptions and a seed, one script of audio inputs,
// pin events (values valid for each pin's datatype and enumeration), MIDI
// and, for file-name pins, real WAV files, rendered in ways that must not
// change what the module produces:
// - BlockSplit: one block size against random block lengths (1 .. block
//   size) at random buffer offsets;
// - Determinism: the same rendering twice, each in a fresh module object;
// - ClockWrap: the same block size started just below the 2^32 wrap of the
//   sample clock.
// Outputs are compared bit for bit, and the output calls (MIDI, statuses,
// text changes) by their clock relative to the start. Left out are the
// calls that the interface ties to processing calls rather than to samples:
// the sleep request (HOST_SLEEP, asked at the end of a processing call),
// the statuses reported in a processing call that asks to sleep (they
// announce the sleep, stamped with the call's clock), and
// HOST_PROCESS_CHANGED (it takes effect from the next processing call).
#pragma once

#include "host/hosting/HostedModule.h"

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace tbhost {

class ModuleKind;

enum class ScriptedCheck { BlockSplit, Determinism, ClockWrap };

const char* ScriptedCheckName(ScriptedCheck check);

struct ScriptShape {
    int32_t length = 6000;     // samples
    int32_t block_size = 256;  // at most HostedModule::kBufferCapacity
    // Hz; when 0 the seed chooses 44.1, 48 or 22.05 kHz.
    float sample_rate = 0.0f;
    // Where the script's WAV files are written; the system's temporary
    // directory when empty.
    std::string file_directory;
};

// One event of a script, at a sample counted from the script's start.
struct ScriptEvent {
    int32_t at;
    int32_t type;      // EVENT_PIN or EVENT_MIDI
    int32_t pin;       // EVENT_PIN: the pin index
    int32_t param1;    // EVENT_PIN: the status; EVENT_MIDI: the message
    int32_t param2;    // EVENT_PIN: the value
    std::string text;  // a text pin's new text
};

struct Script {
    uint32_t seed = 0;
    ScriptShape shape;
    float sample_rate = 44100.0f;
    std::vector<std::vector<float>> inputs;  // by pin; empty for all but audio inputs
    std::vector<ScriptEvent> events;         // in time order
    std::vector<std::string> files;          // written for file-name pins
    ~Script();
};

// What one rendering produced.
struct Rendering {
    std::vector<std::vector<float>> outputs;  // by pin; empty for all but audio outputs
    // The compared output calls by pin, "opcode pin value @relative-clock",
    // each pin's in the order the module made them. Calls of different pins
    // are not ordered against each other: a module may work through its
    // outputs one after the other over a stretch, and the host sees only
    // each call's pin and clock.
    std::map<int32_t, std::vector<std::string>> calls;
    // Output samples left unwritten or written out of place, described.
    std::string output_faults;
};

// How a script is rendered: where the clock starts, and whether blocks are
// the script's block size at offset 0 or random lengths and offsets drawn
// from `split_seed`.
struct ScriptSplit {
    uint32_t start_clock = 0;
    bool random_blocks = false;
    uint32_t split_seed = 0;
};

void MakeScript(const std::vector<TBPinInfo>& pins, uint32_t seed, const ScriptShape& shape, Script* script);
// The calls of `made` that Rendering::calls compares, described with their
// clock relative to `start_clock`, by pin.
std::map<int32_t, std::vector<std::string>> ComparedCalls(const std::vector<HostCall>& made, uint32_t start_clock);
Rendering RenderScript(const ModuleKind& kind, const Script& script, const ScriptSplit& split);
// Empty when both renderings agree; otherwise the first difference.
std::string CompareRenderings(const Rendering& expected, const Rendering& actual, const std::vector<TBPinInfo>& pins);

struct ScriptedVerdict {
    bool passed;
    std::string reason;  // why it failed, or what was run
};

// Runs one check with the script of `seed` on the module library at `path`,
// or on one already loaded.
ScriptedVerdict RunScriptedCheck(const std::string& path, ScriptedCheck check, uint32_t seed,
                                 const ScriptShape& shape = ScriptShape());
ScriptedVerdict RunScriptedCheck(const ModuleKind& kind, ScriptedCheck check, uint32_t seed,
                                 const ScriptShape& shape = ScriptShape());

}  // namespace tbhost
