/*
 * Turns a patch run into its report for the user, from the plan, the recorder and the call
 * counters, all held by reference, so all three must outlive the summary. WriteText gives a
 * readable summary that puts warnings first and shortens each pin's status list. WriteJson gives
 * the same facts as one JSON object and keeps every status change. Both treat a pin as MIDI or not
 * by its datatype in the plan, and both list written files only when the records were put in
 * place. NonFiniteRecords stands apart: it names the first recorded pin that had a sample that was
 * not finite.
 */
#include "host/tool/patch/PatchSummary.h"

#include "host/tool/output/ReportText.h"
#include "host/tool/render/RenderSummary.h"

#include <nlohmann/json.hpp>

#include <iomanip>

namespace tbtool {

namespace {

// A long list of status changes is cut in the text summary; JSON has all.
const size_t kStatusesShown = 8;

// Lists at most kStatusesShown changes as "NAME at SAMPLE" after the report count; with 10 changes
// the first 8 are shown and ", ... (10 changes)" is added, so the total stays visible.
std::string StatusList(const RecordedPin& pin) {
    const auto& changes = pin.status_changes;
    std::string text = std::to_string(pin.status_reports) + " status reports: ";
    for (size_t s = 0; s < changes.size() && s < kStatusesShown; ++s)
        text +=
            std::string(s == 0 ? "" : ", ") + StatusName(changes[s].second) + " at " + std::to_string(changes[s].first);
    if (changes.size() > kStatusesShown) text += ", ... (" + std::to_string(changes.size()) + " changes)";
    return text;
}

}  // namespace

void PatchSummary::WriteText(std::ostream& out) const {
    for (const std::string& warning : m_plan.warnings) out << "warning: " << warning << "\n";
    // The cast keeps the division from truncating: 48000 samples at 44100 Hz print 1.088 s;
    // std::fixed stays set on the stream for the peaks below.
    out << "ran " << m_recorder.Rendered() << " samples (" << std::fixed << std::setprecision(3)
        << static_cast<double>(m_recorder.Rendered()) / m_plan.sample_rate << " s at " << m_plan.sample_rate
        << " Hz, blocks of " << m_plan.block_size << ") through " << m_plan.instances.size() << " instances\n";
    for (const RecordedPin& pin : m_recorder.Pins()) {
        // The pin's address indexes the plan's instance and its pins, so it must be valid in the
        // plan; a MIDI pin reports a message count, any other pin a peak.
        const bool midi = m_plan.instances[pin.pin.instance].pins[pin.pin.pin].datatype == DT_MIDI;
        out << "  " << m_plan.Name(pin.pin) << ": ";
        if (midi)
            out << pin.midi.size() << " MIDI messages";
        else
            out << "peak " << std::setprecision(6) << pin.peak;
        if (pin.non_finite > 0) out << ", " << pin.non_finite << " samples not finite";
        // The status list is added only when the pin reported a status at least once.
        if (pin.status_reports > 0) out << "; " << StatusList(pin);
        out << "\n";
    }
    out << "  calls: " << m_counters.calls << " made, " << m_counters.calls_saved << " saved by sleep ("
        << m_counters.sleep_requests << " sleep requests)\n";
    // Without written records the text ends after the call counts, and neither the file names nor
    // the MIDI left-out count is printed.
    if (!m_written) return;
    for (const std::string& name : m_recorder.FileNames()) out << "wrote " << name << "\n";
    if (m_midi_left_out > 0)
        out << m_midi_left_out << " MIDI messages have no Standard MIDI File form and were left out\n";
}

void PatchSummary::WriteJson(std::ostream& out) const {
    nlohmann::json recorded = nlohmann::json::array();
    for (const RecordedPin& pin : m_recorder.Pins()) {
        nlohmann::json statuses = nlohmann::json::array();
        for (const auto& change : pin.status_changes)
            statuses.push_back({{"sample", change.first}, {"status", StatusName(change.second)}});
        nlohmann::json entry = {
            {"pin", m_plan.Name(pin.pin)}, {"status_reports", pin.status_reports}, {"status_changes", statuses}};
        // Split as in the text: a MIDI pin gets a message count, any other pin gets peak and
        // non_finite.
        if (m_plan.instances[pin.pin.instance].pins[pin.pin.pin].datatype == DT_MIDI) {
            entry["midi_messages"] = pin.midi.size();
        } else {
            entry["peak"] = pin.peak;
            entry["non_finite"] = pin.non_finite;
        }
        recorded.push_back(entry);
    }
    // When nothing was written, "files" is an empty array rather than absent, so the object always
    // has the same keys.
    nlohmann::json summary = {{"samples", m_recorder.Rendered()},
                              {"sample_rate", m_plan.sample_rate},
                              {"block_size", m_plan.block_size},
                              {"instances", m_plan.instances.size()},
                              {"recorded", recorded},
                              {"calls", m_counters.calls},
                              {"calls_saved_by_sleep", m_counters.calls_saved},
                              {"sleep_requests", m_counters.sleep_requests},
                              {"warnings", m_plan.warnings},
                              {"files", m_written ? m_recorder.FileNames() : std::vector<std::string>()},
                              {"midi_left_out", m_midi_left_out}};
    out << DumpReport(summary) << "\n";
}

// Names only the first pin, in recorder order, with any sample that was not finite; later such
// pins go unnamed.
std::string NonFiniteRecords(const PatchPlan& plan, const PatchRecorder& recorder) {
    for (const RecordedPin& pin : recorder.Pins())
        if (pin.non_finite > 0)
            return plan.Name(pin.pin) + " gave " + std::to_string(pin.non_finite) +
                   " samples that are not finite (NaN or infinite), so no record was written";
    return std::string();
}

}  // namespace tbtool
