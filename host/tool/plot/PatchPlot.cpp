/*
 * Sits between the patch run and the next observer. Each callback takes what the picture needs and
 * then forwards the same arguments to `next`. BlockStarted must come before a block's Audio and
 * Calls, because both use the first sample, count and clock it stores. Write draws the picture
 * once the run is over.
 */
#include "host/tool/plot/PatchPlot.h"

#include <algorithm>

namespace tbtool {

PatchPlot::PatchPlot(const PatchPlan& plan, const std::string& path, bool all_inputs,
                     const std::vector<std::string>& inputs, tbhost::PatchObserver& next)
    : m_next(next), m_recorder(PlottableLength(plan.length), plan.sample_rate), m_file("--plot", path, inputs) {
    // Gathers each instance's recorded pins once each, in first-seen order, even when several
    // records name the same pin.
    std::vector<std::vector<int32_t>> recorded(plan.instances.size());
    for (const PlannedRecord& record : plan.records)
        for (const PinAddress& pin : record.pins) {
            std::vector<int32_t>& outputs = recorded[pin.instance];
            if (std::find(outputs.begin(), outputs.end(), pin.pin) == outputs.end()) outputs.push_back(pin.pin);
        }
    for (size_t i = 0; i < plan.instances.size(); ++i) {
        const PlannedInstance& instance = plan.instances[i];
        m_instances.emplace_back(
            new InstancePlot(m_recorder, instance.name, instance.pins, instance.plan, recorded[i], all_inputs));
        // Only recorded audio outputs have their samples drawn; other recorded outputs get a lane
        // but receive no samples from Audio.
        m_drawn_audio.emplace_back(instance.pins.size(), false);
        for (int32_t pin : recorded[i]) m_drawn_audio[i][pin] = instance.pins[pin].datatype == DT_AUDIO;
    }
}

void PatchPlot::BlockStarted(int64_t first, int32_t count, uint32_t clock) {
    m_first = first;
    m_count = count;
    m_clock = clock;
    m_next.BlockStarted(first, count, clock);
}

void PatchPlot::Audio(size_t instance, int32_t pin, const float* samples) {
    if (m_drawn_audio[instance][pin]) m_instances[instance]->Samples(pin, m_first, samples, m_count);
    m_next.Audio(instance, pin, samples);
}

void PatchPlot::Calls(size_t instance, const std::vector<tbhost::HostCall>& calls) {
    m_instances[instance]->Calls(calls, m_first, m_clock);
    m_next.Calls(instance, calls);
}

void PatchPlot::Write() {
    m_file.Write(m_recorder);
}

}  // namespace tbtool
