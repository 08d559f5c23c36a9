/*
 * Reports a finished render from its plan and run statistics. WriteText prints the warnings, the
 * length, each audio output's peak and RMS, MIDI message counts, status reports and sleep
 * requests, and names output files once they are committed. WriteJson gives the same facts as one
 * JSON object. NonFiniteFailure turns non-finite audio into a failure message, or returns an empty
 * string.
 */
#include "host/tool/render/RenderSummary.h"

#include "host/tool/output/ReportText.h"
#include "tb_sdk/PinStatus.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <iomanip>

namespace tbtool {

const char* StatusName(int32_t status) {
    switch (status) {
    case Static: return "Static";
    case Changed: return "Changed";
    case Streaming: return "Streaming";
    // Any value outside the three known statuses maps here.
    default: return "unknown";
    }
}

double RenderSummary::Rms(int32_t pin) const {
    // Divides by the planned length; a zero length gives 0 instead of dividing by zero. Example:
    // sum_squares of 250 over 1000 samples gives sqrt(0.25) = 0.5.
    return m_plan.length > 0 ? std::sqrt(m_run.stats[pin].sum_squares / m_plan.length) : 0.0;
}

void RenderSummary::WriteText(std::ostream& out) const {
    for (const std::string& warning : m_plan.warnings) out << "warning: " << warning << "\n";
    // Example: 96000 samples at 48000 Hz print as 2.000 s. std::fixed stays set on the stream, so
    // the later setprecision(6) prints peak and RMS with six decimals.
    out << "rendered " << m_run.rendered << " samples (" << std::fixed << std::setprecision(3)
        << static_cast<double>(m_run.rendered) / m_request.sample_rate << " s at " << m_request.sample_rate
        << " Hz, blocks of " << m_request.block_size << ")\n";
    for (int32_t pin : m_plan.audio_outputs) {
        const OutputStats& s = m_run.stats[pin];
        out << "  audio " << PinLabel(m_pins[pin], pin) << ": peak " << std::setprecision(6) << s.peak << ", rms "
            << Rms(pin);
        if (s.non_finite > 0) out << ", " << s.non_finite << " samples not finite";
        out << "\n";
    }
    for (int32_t pin : m_plan.midi_outputs)
        out << "  MIDI " << PinLabel(m_pins[pin], pin) << ": " << m_run.stats[pin].midi.size() << " messages\n";
    // Every pin with status reports is listed in pin order, inputs and outputs alike.
    for (size_t p = 0; p < m_run.stats.size(); ++p)
        if (m_run.stats[p].statuses > 0)
            out << "  status of " << PinLabel(m_pins[p], p) << ": " << m_run.stats[p].statuses << " reports, last "
                << StatusName(m_run.stats[p].last_status) << "\n";
    out << "  sleep requests: " << m_run.sleeps << "\n";
    // A file is named only when its writer exists and the outputs were committed, so a run that
    // wrote nothing names no file.
    if (m_outputs.AudioWriter() && m_outputs.Committed()) {
        out << "wrote " << m_outputs.AudioFile()->Name() << " (" << m_plan.wav_outputs.size()
            << " channels, one per audio output";
        if (m_outputs.AudioWriter()->Container() == WavContainer::Rf64)
            out << "; RF64, as the data passes what a RIFF header counts";
        out << ")\n";
    }
    if (m_outputs.MidiFile() && m_outputs.Committed()) {
        out << "wrote " << m_outputs.MidiFile()->Name() << " (" << m_plan.midi_outputs.size()
            << " tracks, one per MIDI output)";
        if (m_midi_left_out > 0)
            out << "; " << m_midi_left_out << " messages have no Standard MIDI File form and were left out";
        out << "\n";
    }
}

void RenderSummary::WriteJson(std::ostream& out) const {
    // The arrays start empty, so each key appears as [] even when no pin qualifies.
    nlohmann::json audio = nlohmann::json::array(), midi = nlohmann::json::array(), statuses = nlohmann::json::array();
    for (int32_t pin : m_plan.audio_outputs)
        audio.push_back({{"pin", PinName(m_pins[pin])},
                         {"index", pin},
                         {"peak", m_run.stats[pin].peak},
                         {"rms", Rms(pin)},
                         {"non_finite", m_run.stats[pin].non_finite}});
    for (int32_t pin : m_plan.midi_outputs)
        midi.push_back({{"pin", PinName(m_pins[pin])}, {"index", pin}, {"messages", m_run.stats[pin].midi.size()}});
    for (size_t p = 0; p < m_run.stats.size(); ++p)
        if (m_run.stats[p].statuses > 0)
            statuses.push_back({{"pin", PinName(m_pins[p])},
                                {"index", p},
                                {"reports", m_run.stats[p].statuses},
                                {"last", StatusName(m_run.stats[p].last_status)}});
    nlohmann::json summary = {{"samples", m_run.rendered},
                              {"seconds", static_cast<double>(m_run.rendered) / m_request.sample_rate},
                              {"sample_rate", m_request.sample_rate},
                              {"block_size", m_request.block_size},
                              {"audio", audio},
                              {"midi", midi},
                              {"statuses", statuses},
                              {"sleep_requests", m_run.sleeps},
                              {"midi_input_left_out", m_plan.midi_input_left_out},
                              {"warnings", m_plan.warnings}};
    if (m_outputs.AudioWriter() && m_outputs.Committed()) {
        summary["audio_file"] = m_outputs.AudioFile()->Name();
        summary["audio_format"] = m_outputs.AudioWriter()->Container() == WavContainer::Rf64 ? "RF64" : "WAV";
    }
    if (m_outputs.MidiFile() && m_outputs.Committed()) {
        summary["midi_file"] = m_outputs.MidiFile()->Name();
        summary["midi_left_out"] = m_midi_left_out;
    }
    out << DumpReport(summary) << "\n";
}

std::string NonFiniteFailure(const RenderRequest& request, const std::vector<TBPinInfo>& pins, const RenderPlan& plan,
                             const RenderRun& run) {
    // With --allow-non-finite no failure is reported at all.
    if (request.allow_non_finite) return std::string();
    // Only the first audio output with non-finite samples, in audio_outputs order, is named.
    for (int32_t pin : plan.audio_outputs)
        if (run.stats[pin].non_finite > 0)
            return PinLabel(pins[pin], pin) + " gave " + std::to_string(run.stats[pin].non_finite) +
                   " samples that are not finite (NaN or infinite), so no output file was written; "
                   "--allow-non-finite accepts them";
    return std::string();
}

}  // namespace tbtool
