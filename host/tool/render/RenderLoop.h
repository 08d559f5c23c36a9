// The block loop of a render: feeds the module the plan's audio and events
// block by block, gathers what its outputs gave, and writes the WAV file's
// channels as they come. SIGINT or SIGTERM ends the loop after the block.
#pragma once

#include "host/bridge/client/ModuleInstance.h"
#include "host/tool/render/RenderOutputs.h"
#include "host/tool/render/RenderPlan.h"
#include "host/tool/render/RenderPlot.h"

#include <ostream>
#include <vector>

namespace tbtool {

// What one output gave over the render.
struct OutputStats {
    double peak = 0.0;
    double sum_squares = 0.0;
    int64_t non_finite = 0;
    int32_t statuses = 0;
    int32_t last_status = -1;
    std::vector<TimedMidi> midi;
};

struct RenderRun {
    int64_t rendered = 0;            // samples
    int interruption = 0;            // the signal that ended the loop, or 0
    std::vector<OutputStats> stats;  // by pin
    int64_t sleeps = 0;              // HOST_SLEEP requests
};

// Starts the module, runs the plan's length (unless a signal stops it) and
// shuts the module down when it ran to the end; `plot`, when not null,
// records every block. Throws std::runtime_error when the module fails a
// call, or reads a text through too small a buffer.
RenderRun RunRender(ModuleInstance& module, const RenderRequest& request, const std::vector<TBPinInfo>& pins,
                    const RenderPlan& plan, RenderOutputs& outputs, RenderPlot* plot, std::ostream& progress_out);

}  // namespace tbtool
