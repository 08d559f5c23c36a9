// The lanes of one module instance on a plot, planned as render plans its
// inputs: a lane per output asked for, with its samples, MIDI messages and
// status changes; a lane per input whose value changes during the run,
// with its pin events (with `all_inputs`: a lane for every input). The
// follow-up Static event one sample after a change is not drawn: it ends
// the change the marker already shows.
#pragma once

#include "host/hosting/HostedModule.h"
#include "host/tool/plot/Plot.h"
#include "host/tool/render/RenderPlan.h"

#include <map>
#include <string>
#include <vector>

namespace tbtool {

// `length` when a plot can show it; throws UsageError for a run of no
// samples.
int64_t PlottableLength(int64_t length);

class InstancePlot {
public:
    // Adds the lanes, titled "NAME: pin", to `recorder`, and the inputs' pin
    // events and MIDI messages. `pins` and `plan` must outlive this.
    InstancePlot(PlotRecorder& recorder, const std::string& name, const std::vector<TBPinInfo>& pins,
                 const RenderPlan& plan, const std::vector<int32_t>& outputs, bool all_inputs);

    // The audio inputs fed from the plan whose samples have a lane.
    const std::vector<int32_t>& SampledInputs() const { return m_sampled_inputs; }
    // `count` samples of a pin that has a lane, from sample `first` on.
    void Samples(int32_t pin, int64_t first, const float* samples, int32_t count);
    // One block's requests of the module, its block starting at sample
    // `first`, clock `first_clock`.
    void Calls(const std::vector<tbhost::HostCall>& calls, int64_t first, uint32_t first_clock);

private:
    std::string EventLabel(const TimedEvent& event) const;

    PlotRecorder& m_recorder;
    const std::vector<TBPinInfo>& m_pins;
    const RenderPlan& m_plan;
    std::map<int32_t, size_t> m_input_lanes;  // by pin
    std::map<int32_t, size_t> m_output_lanes;
    std::vector<int32_t> m_sampled_inputs;
};

}  // namespace tbtool
