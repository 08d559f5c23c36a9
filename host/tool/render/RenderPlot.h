// The picture of a render (--plot): the module's lanes as InstancePlot
// plans them (host/tool/plot/InstancePlot.h), for every audio and MIDI
// output; with --plot-inputs every input, audio inputs with their samples.
#pragma once

#include "host/bridge/client/ModuleInstance.h"
#include "host/tool/plot/InstancePlot.h"
#include "host/tool/plot/Plot.h"
#include "host/tool/render/RenderPlan.h"

#include <memory>
#include <vector>

namespace tbtool {

class RenderPlot {
public:
    // Opens the picture file, so that a bad name costs no render.
    RenderPlot(const RenderRequest& request, const std::vector<TBPinInfo>& pins, const RenderPlan& plan);

    // The audio inputs' samples of the block that starts at `first`, once
    // filled and before the module runs.
    void RecordInputs(int64_t first, int32_t frames, ModuleInstance& module);
    // The outputs' samples and the module's calls of that block.
    void RecordOutputs(int64_t first, int32_t frames, ModuleInstance& module);
    // Draws what was recorded and puts the file in place.
    void Write();

private:
    const RenderPlan& m_plan;
    PlotRecorder m_recorder;
    PlotFile m_file;
    std::unique_ptr<InstancePlot> m_lanes;
};

}  // namespace tbtool
