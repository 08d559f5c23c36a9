/*
 * Builds one module instance's lanes on a plot and feeds them during the run. The constructor
 * reads the render plan up front. It adds input lanes in pin order, then places each input's
 * planned MIDI messages and non-Static events on them as marks labelled by EventLabel. Output
 * lanes for the requested outputs are added last. During the run, Samples routes a pin's block to
 * its lane, preferring an output lane. Calls hands the module's requests to PlotOutputCalls
 * together with the output lanes.
 */
#include "host/tool/plot/InstancePlot.h"

#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"
#include "host/tool/UsageError.h"
#include "host/tool/plot/PlotHostCalls.h"
#include "tb_sdk/PinStatus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tbtool {

namespace {

// Scales a level so that 1.0 reads as 10 V; %g keeps the text short, so 0.25 gives "2.5 V".
std::string Volts(float level) {
    char text[32];
    std::snprintf(text, sizeof text, "%g V", level * 10.0);
    return text;
}

// Looks the value up in the pin's enum text; when there is no text, it does not parse, or no item
// has the value, the plain number is shown instead.
std::string EnumLabel(const TBPinInfo& pin, int32_t value) {
    tbhost::EnumDomain domain;
    std::string error;
    if (pin.datatype_extra != nullptr && tbhost::ParseEnumText(pin.datatype_extra, &domain, &error))
        for (const tbhost::EnumItem& item : domain.items)
            if (item.value == value) return item.label;
    return std::to_string(value);
}

// Only a non-Static event after sample 0 counts, so an input set just at sample 0 earns no lane of
// its own.
bool ChangesDuringRun(const RenderPlan& plan, int32_t pin) {
    return std::any_of(plan.events.begin(), plan.events.end(), [&](const TimedEvent& event) {
        return event.pin == pin && event.sample > 0 && event.status != Static;
    });
}

}  // namespace

// Column divides by the run's length, so a plot needs at least one sample; lengths of 0 or below
// are refused here.
int64_t PlottableLength(int64_t length) {
    if (length < 1) throw UsageError("--plot: a run of no samples has nothing to draw; give a length");
    return length;
}

InstancePlot::InstancePlot(PlotRecorder& recorder, const std::string& name, const std::vector<TBPinInfo>& pins,
                           const RenderPlan& plan, const std::vector<int32_t>& outputs, bool all_inputs)
    : m_recorder(recorder), m_pins(pins), m_plan(plan) {
    // In pin order, so that the lanes keep the module's order.
    for (size_t p = 0; p < pins.size(); ++p) {
        const int32_t pin = static_cast<int32_t>(p);
        if (tbhost::IsInputPin(pins[p]) && (all_inputs || ChangesDuringRun(plan, pin)))
            m_input_lanes[pin] = recorder.AddLane(name, PinName(pins[p]));
    }
    // Events for inputs without a lane are skipped; MIDI events become marks whatever their
    // status, while other events need a status other than Static.
    for (const TimedEvent& event : plan.events) {
        const auto lane = m_input_lanes.find(event.pin);
        if (lane == m_input_lanes.end()) continue;
        if (event.midi)
            recorder.AddMidi(lane->second, event.sample, event.value);
        else if (event.status != Static)
            recorder.AddPinEvent(lane->second, event.sample, EventLabel(event));
    }
    // Only with all_inputs does every input have a lane, so each audio feed in the plan can then
    // take its samples.
    if (all_inputs)
        for (const auto& feed : plan.audio) m_sampled_inputs.push_back(feed.first);
    // Output lanes come after all input lanes, and each output must index `pins`.
    for (int32_t pin : outputs) m_output_lanes[pin] = recorder.AddLane(name, PinName(pins[pin]));
}

std::string InstancePlot::EventLabel(const TimedEvent& event) const {
    const TBPinInfo& pin = m_pins[event.pin];
    // A Streaming event shows the status name instead of a value.
    if (event.status == Streaming) return PinName(pin) + ": " + PlotStatusName(Streaming);
    std::string value;
    switch (pin.datatype) {
    // Shows the plan's audio level at the event's sample; at() throws if the plan has no audio for
    // the pin.
    case DT_AUDIO: value = Volts(m_plan.audio.at(event.pin).LevelAt(event.sample)); break;
    case DT_FLOAT: {
        float level;
        // A float value travels in the event's integer bits; memcpy reads them back as a float.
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

void InstancePlot::Samples(int32_t pin, int64_t first, const float* samples, int32_t count) {
    const auto output = m_output_lanes.find(pin);
    // An output lane wins over an input lane; a pin with neither makes at() throw
    // std::out_of_range.
    const size_t lane = output != m_output_lanes.end() ? output->second : m_input_lanes.at(pin);
    m_recorder.AddSamples(lane, first, samples, count);
}

void InstancePlot::Calls(const std::vector<tbhost::HostCall>& calls, int64_t first, uint32_t first_clock) {
    PlotOutputCalls(m_recorder, m_output_lanes, calls, first, first_clock);
}

}  // namespace tbtool
