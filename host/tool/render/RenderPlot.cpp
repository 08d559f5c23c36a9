/*
 * Records a render for --plot. The constructor sizes a PlotRecorder from the planned length and
 * rate, opens the picture file at once, and lays out an InstancePlot over the outputs. The render
 * loop calls RecordInputs and RecordOutputs for each block, and Write then draws the recording
 * into the file.
 */
#include "host/tool/render/RenderPlot.h"

#include <filesystem>

namespace tbtool {

namespace {

std::vector<std::string> FilesRead(const RenderRequest& request, const RenderPlan& plan) {
    std::vector<std::string> inputs = plan.input_files;
    // The module library counts among the files read, with the plan's input files.
    inputs.push_back(request.library);
    return inputs;
}

}  // namespace

RenderPlot::RenderPlot(const RenderRequest& request, const std::vector<TBPinInfo>& pins, const RenderPlan& plan)
    : m_plan(plan),
      m_recorder(PlottableLength(plan.length), request.sample_rate),
      m_file("--plot", request.plot, FilesRead(request, plan)) {
    std::vector<int32_t> outputs = plan.audio_outputs;
    outputs.insert(outputs.end(), plan.midi_outputs.begin(), plan.midi_outputs.end());
    // Lanes are named after the library file's stem, with audio outputs first, then MIDI. Member
    // order builds m_recorder before this body runs.
    m_lanes.reset(new InstancePlot(m_recorder, std::filesystem::path(request.library).stem().string(), pins, plan,
                                   outputs, request.plot_inputs));
}

void RenderPlot::RecordInputs(int64_t first, int32_t frames, ModuleInstance& module) {
    for (int32_t pin : m_lanes->SampledInputs()) m_lanes->Samples(pin, first, module.Buffer(pin), frames);
}

void RenderPlot::RecordOutputs(int64_t first, int32_t frames, ModuleInstance& module) {
    for (int32_t pin : m_plan.audio_outputs) m_lanes->Samples(pin, first, module.Buffer(pin), frames);
    // A render's clock is its sample: it never runs past the clock's wrap.
    m_lanes->Calls(module.Calls(), first, static_cast<uint32_t>(first));
}

void RenderPlot::Write() {
    m_file.Write(m_recorder);
}

}  // namespace tbtool
