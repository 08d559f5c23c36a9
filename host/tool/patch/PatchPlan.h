// A patch planned before anything runs: every instance's module opened and
// its own inputs planned with render's grammar, every wire and record
// resolved to pins. Every error names the patch file and the line.
#pragma once

#include "host/bridge/client/ModuleInstance.h"
#include "host/tool/patch/PatchFile.h"
#include "host/tool/render/RenderPlan.h"

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace tbtool {

// `tbhost patch FILE` and its options.
struct PatchRequest {
    std::string file;
    std::string runner;                // --runner: for libraries of another platform
    double time_limit_seconds = 60.0;  // --timeout: one call into a runner's module
    bool isolate = false;              // native libraries in runners too, where no buffer is shared
    std::string block;                 // --block: instead of the file's block
    std::string length;                // --length: instead of the file's length
    bool sleep = true;                 // --no-sleep: every instance runs every block
    std::string plot;                  // --plot: a PNG or SVG picture of the run (host/tool/plot/PatchPlot.h)
    bool plot_inputs = false;          // --plot-inputs: the picture shows every input
    SummaryStyle summary = SummaryStyle::Text;
};

struct PinAddress {
    size_t instance;
    int32_t pin;
};

struct PlannedInstance {
    std::string name;
    std::string library;  // the path opened
    std::unique_ptr<ModuleInstance> module;
    std::vector<TBPinInfo> pins;  // with the copies add_pins asks for
    RenderPlan plan;              // its own inputs; `connected` holds wired and recorded pins too
};

struct PlannedWire {
    PinAddress from;  // an output
    PinAddress to;    // an input of the same datatype
};

struct PlannedRecord {
    std::vector<PinAddress> pins;  // outputs, all audio or all MIDI
    std::string file;              // resolved
    bool midi = false;
};

struct PatchPlan {
    int32_t sample_rate = 48000;
    int32_t block_size = 64;
    int64_t length = 0;
    std::vector<PlannedInstance> instances;
    std::vector<PlannedWire> wires;  // in the file's order: MIDI at one clock merges in this order
    std::vector<PlannedRecord> records;
    std::vector<std::string> input_files;  // no record may write one of them
    std::vector<std::string> warnings;

    // "player.Output L"
    std::string Name(const PinAddress& pin) const;
};

// Opens every library and plans the patch. Throws PatchError for what the
// patch asks wrongly, std::runtime_error when a library fails to load.
PatchPlan PlanPatch(const PatchFile& patch, const PatchRequest& request);

}  // namespace tbtool
