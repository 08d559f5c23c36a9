// The picture of a render (--plot): a lane per audio and MIDI output, with
// the outputs' status changes; a lane per input whose value changes during
// the render, with its pin events; and with --plot-inputs a lane for every
// input, audio inputs with their samples and MIDI inputs with their
// messages. The follow-up Static event one sample after a change is not
// drawn: it ends the change the marker already shows.
#pragma once

#include "host/bridge/client/ModuleInstance.h"
#include "host/tool/plot/Plot.h"
#include "host/tool/render/RenderPlan.h"

#include <map>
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
    void AddInputLanes(const std::string& module_name, const RenderPlan& plan, bool all_inputs);
    std::string EventLabel(const TimedEvent& event, const RenderPlan& plan) const;

    const std::vector<TBPinInfo>& m_pins;
    PlotRecorder m_recorder;
    PlotFile m_file;
    std::map<int32_t, size_t> m_input_lanes;  // by pin
    std::map<int32_t, size_t> m_output_lanes;
    std::vector<int32_t> m_sampled_inputs;  // audio inputs whose samples are drawn
};

}  // namespace tbtool
