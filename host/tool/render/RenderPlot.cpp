#include "host/tool/render/RenderPlot.h"

#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"
#include "host/tool/UsageError.h"
#include "host/tool/plot/PlotHostCalls.h"
#include "tb_sdk/PinStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace tbtool {

namespace {

std::string Volts(float level) {
    char text[32];
    std::snprintf(text, sizeof text, "%g V", level * 10.0);
    return text;
}

std::string EnumLabel(const TBPinInfo& pin, int32_t value) {
    tbhost::EnumDomain domain;
    std::string error;
    if (pin.datatype_extra != nullptr && tbhost::ParseEnumText(pin.datatype_extra, &domain, &error))
        for (const tbhost::EnumItem& item : domain.items)
            if (item.value == value) return item.label;
    return std::to_string(value);
}

int64_t CheckedLength(const RenderPlan& plan) {
    if (plan.length < 1) throw UsageError("--plot: a render of no samples has nothing to draw; give a length");
    return plan.length;
}

std::vector<std::string> FilesRead(const RenderRequest& request, const RenderPlan& plan) {
    std::vector<std::string> inputs = plan.input_files;
    inputs.push_back(request.library);
    return inputs;
}

}  // namespace

RenderPlot::RenderPlot(const RenderRequest& request, const std::vector<TBPinInfo>& pins, const RenderPlan& plan)
    : m_pins(pins),
      m_recorder(CheckedLength(plan), request.sample_rate),
      m_file("--plot", request.plot, FilesRead(request, plan)) {
    const std::string module = std::filesystem::path(request.library).stem().string();
    AddInputLanes(module, plan, request.plot_inputs);
    for (const std::vector<int32_t>* outputs : {&plan.audio_outputs, &plan.midi_outputs})
        for (int32_t pin : *outputs) m_output_lanes[pin] = m_recorder.AddLane(module, PinName(pins[pin]));
}

void RenderPlot::AddInputLanes(const std::string& module, const RenderPlan& plan, bool all_inputs) {
    const auto lane_of = [&](int32_t pin) {
        const auto known = m_input_lanes.find(pin);
        if (known != m_input_lanes.end()) return known->second;
        return m_input_lanes[pin] = m_recorder.AddLane(module, PinName(m_pins[pin]));
    };
    // In pin order, so that lanes keep the module's order.
    for (size_t p = 0; p < m_pins.size(); ++p) {
        const int32_t pin = static_cast<int32_t>(p);
        const bool changes = std::any_of(plan.events.begin(), plan.events.end(), [&](const TimedEvent& event) {
            return event.pin == pin && event.sample > 0 && event.status != Static;
        });
        if (tbhost::IsInputPin(m_pins[p]) && (all_inputs || changes)) lane_of(pin);
    }
    for (const TimedEvent& event : plan.events) {
        const auto lane = m_input_lanes.find(event.pin);
        if (lane == m_input_lanes.end()) continue;
        if (event.midi)
            m_recorder.AddMidi(lane->second, event.sample, event.value);
        else if (event.status != Static)
            m_recorder.AddPinEvent(lane->second, event.sample, EventLabel(event, plan));
    }
    if (!all_inputs) return;
    for (const auto& feed : plan.audio) m_sampled_inputs.push_back(feed.first);
}

std::string RenderPlot::EventLabel(const TimedEvent& event, const RenderPlan& plan) const {
    const TBPinInfo& pin = m_pins[event.pin];
    if (event.status == Streaming) return PinName(pin) + ": " + PlotStatusName(Streaming);
    std::string value;
    switch (pin.datatype) {
    case DT_AUDIO: value = Volts(plan.audio.at(event.pin).LevelAt(event.sample)); break;
    case DT_FLOAT: {
        float level;
        std::memcpy(&level, &event.value, sizeof level);
        value = Volts(level);
        break;
    }
    case DT_BOOL: value = event.value != 0 ? "on" : "off"; break;
    case DT_ENUM: value = EnumLabel(pin, event.value); break;
    case DT_TEXT: value = "\"" + event.text + "\""; break;
    default: value = std::to_string(event.value);
    }
    return PinName(pin) + " = " + value;
}

void RenderPlot::RecordInputs(int64_t first, int32_t frames, ModuleInstance& module) {
    for (int32_t pin : m_sampled_inputs) m_recorder.AddSamples(m_input_lanes.at(pin), first, module.Buffer(pin), frames);
}

void RenderPlot::RecordOutputs(int64_t first, int32_t frames, ModuleInstance& module) {
    for (const auto& lane : m_output_lanes)
        if (m_pins[lane.first].datatype == DT_AUDIO)
            m_recorder.AddSamples(lane.second, first, module.Buffer(lane.first), frames);
    // A render's clock is its sample: it never runs past the clock's wrap.
    PlotOutputCalls(m_recorder, m_output_lanes, module.Calls(), first, static_cast<uint32_t>(first));
}

void RenderPlot::Write() {
    m_file.Write(m_recorder);
}

}  // namespace tbtool
