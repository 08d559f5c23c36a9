/*
 * Runs one hosted module offline from a RenderRequest and prints a summary. Renderer's constructor
 * validates the request, loads the library, creates the instance and reads its pins, then plans
 * the inputs. Planning turns constants, steps, audio files and MIDI files into three things:
 * per-pin audio feeds, a list of timed pin and MIDI events, and the pins to mark connected. Run
 * then renders block by block: it fills the audio inputs, delivers the events due in that block,
 * runs the module and harvests its audio outputs and host calls into per-pin statistics. The
 * render length must be known before planning, because planning drops or trims events at the end.
 */
#include "Render.h"

#include "Describe.h"
#include "MediaFiles.h"
#include "host/ModuleKind.h"
#include "host/PinText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <map>
#include <stdexcept>

namespace tbtool {

namespace {

using tbhost::HostCall;
using tbhost::HostedModule;

// A change the host delivers at a sample: a pin event (with its value, or
// the text a text pin then holds), or a MIDI message.
struct TimedEvent {
    // Absolute sample index counted from the start of the render.
    int64_t sample;
    int32_t pin;
    // When midi is set, value holds the packed MIDI word and status is unused. Otherwise status is
    // the pin status (Changed, Static or Streaming) and value is the pin's value bits.
    bool midi;
    int32_t status;
    int32_t value;
    std::string text;
};

// An audio input's level over time: a file's samples, or constants that
// change at given samples.
struct AudioFeed {
    std::vector<float> file;
    std::vector<std::pair<int64_t, float>> levels;  // sorted by sample
    bool from_file = false;

    // For constants, returns the level of the last change at or before the sample, or 0 before the
    // first change: with levels (0, 0.5) and (480, 0.1), At(479) is 0.5 and At(480) is 0.1.
    float At(int64_t sample) const {
        // A file feed gives silence past the file's end.
        if (from_file) return sample < static_cast<int64_t>(file.size()) ? file[static_cast<size_t>(sample)] : 0.0f;
        float level = 0.0f;
        for (const auto& change : levels) {
            if (change.first > sample) break;
            level = change.second;
        }
        return level;
    }
};

// One per pin, indexed by pin number. Peak and sum_squares count only finite audio samples.
// statuses and last_status come from status host calls, and midi from MIDI output calls.
struct OutputStats {
    double peak = 0.0;
    double sum_squares = 0.0;
    int64_t non_finite = 0;
    int32_t statuses = 0;
    int32_t last_status = -1;
    std::vector<TimedMidi> midi;
};

// "PIN=VALUE": the pin and the value text.
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const char* option) {
    // The text is split at the first '=', so the value may itself contain '='. An empty pin name
    // is rejected, but an empty value passes through.
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw std::runtime_error(std::string(option) + " takes PIN=VALUE, not \"" + text + "\"");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

// Volts as the help texts speak of them (1.0 on the sample scale is 10
// volts), with or without a "V"; or "raw:" and the value on the sample scale.
bool ParseLevel(const std::string& text, float* level) {
    double number = 0.0;
    // "raw:0.5" gives 0.5; "5V", "5v" and "5" all give 0.5.
    if (text.compare(0, 4, "raw:") == 0) {
        if (!tbhost::ParseNumber(text.substr(4), &number)) return false;
        *level = static_cast<float>(number);
        return true;
    }
    std::string volts = text;
    if (!volts.empty() && (volts.back() == 'V' || volts.back() == 'v')) volts.pop_back();
    if (!tbhost::ParseNumber(volts, &number)) return false;
    *level = static_cast<float>(number / 10.0);
    return true;
}

// A float pin's event value carries the float's bit pattern. memcpy reinterprets the bits without
// breaking aliasing rules.
int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

std::string PinLabel(const TBPinInfo& pin, size_t index) {
    return "\"" + std::string(pin.name != nullptr ? pin.name : "?") + "\" (pin " + std::to_string(index) + ")";
}

class Renderer {
public:
    // Only a reference to the request is kept, so the request must outlive the Renderer. Render
    // meets this by building and running a temporary in a single expression.
    explicit Renderer(const RenderRequest& request) : m_request(request) {
        if (request.sample_rate <= 0) throw std::runtime_error("the sample rate must be above 0");
        // Audio input and output buffers are accessed up to the block size, so it may not exceed
        // the buffer capacity.
        if (request.block_size <= 0 || request.block_size > HostedModule::kBufferCapacity)
            throw std::runtime_error("the block size must lie between 1 and " +
                                     std::to_string(HostedModule::kBufferCapacity));
        // Parsed before PlanInputs, which compares event times against m_length.
        m_length = ParseTime(request.length, request.sample_rate);
        std::string error;
        m_kind = tbhost::ModuleKind::Load(request.library, &error);
        if (!m_kind) throw std::runtime_error(error);
        m_module = m_kind->NewInstance();
        if (!m_module) throw std::runtime_error(request.library + " refused to create a module");
        m_pins = m_module->DescribePins();
        // One statistics slot per pin, so host calls can be indexed directly by pin number.
        m_stats.resize(m_pins.size());
        PlanInputs();
    }

    void Run(std::ostream& summary, std::ostream& progress_out) {
        m_module->SetSampleRate(static_cast<float>(m_request.sample_rate));
        m_module->SetBlockSize(m_request.block_size);
        for (const auto& feed : m_audio) m_module->SetConnected(feed.first, true);
        for (int32_t pin : m_connected) m_module->SetConnected(pin, true);
        m_module->Startup();
        std::unique_ptr<AudioWriter> writer;
        const std::vector<int32_t> audio_outputs = OutputsOf(DT_AUDIO);
        // The WAV file gets one channel per audio output, in pin order. No file is made when the
        // module has no audio outputs.
        if (!m_request.audio_output.empty() && !audio_outputs.empty())
            writer.reset(new AudioWriter(m_request.audio_output, static_cast<int32_t>(audio_outputs.size()),
                                         m_request.sample_rate));
        // At one sample, pin values come before MIDI messages, so that a
        // message meets the settings of its own sample.
        std::stable_sort(m_events.begin(), m_events.end(), [](const TimedEvent& a, const TimedEvent& b) {
            // stable_sort keeps insertion order among equal keys. A pin's Changed therefore stays
            // ahead of its Static, and MIDI messages keep their file order.
            return a.sample != b.sample ? a.sample < b.sample : !a.midi && b.midi;
        });
        size_t next_event = 0;
        int last_percent = -1;
        // Renders of a few seconds finish before a progress line helps.
        const bool show_progress = m_request.progress && m_length >= 10 * static_cast<int64_t>(m_request.sample_rate);
        for (int64_t done = 0; done < m_length;) {
            // The last block may be shorter: 1000 samples in blocks of 256 run as 256, 256, 256
            // and 232.
            const int32_t frames = static_cast<int32_t>(std::min<int64_t>(m_request.block_size, m_length - done));
            for (const auto& feed : m_audio)
                for (int32_t j = 0; j < frames; ++j) m_module->Buffer(feed.first)[j] = feed.second.At(done + j);
            // Every event stamped before the end of this block is queued before RunBlock. Stamps
            // stay absolute sample numbers, not offsets within the block.
            for (; next_event < m_events.size() && m_events[next_event].sample < done + frames; ++next_event)
                Deliver(m_events[next_event]);
            m_module->RunBlock(frames);
            Harvest(audio_outputs, frames, writer.get());
            done += frames;
            // m_length is above 0 here, because a zero length never enters the loop.
            const int percent = static_cast<int>(100 * done / m_length);
            if (show_progress && percent != last_percent) {
                progress_out << "\rrendering " << percent << "% " << std::flush;
                last_percent = percent;
            }
        }
        // Overwrites the progress text with spaces, then returns the cursor to the start of the
        // line.
        if (show_progress) progress_out << "\r" << std::string(16, ' ') << "\r" << std::flush;
        m_module->Shutdown();
        Summarize(summary, audio_outputs);
    }

private:
    void PlanInputs() {
        // Keyed by pin index: constants take effect at sample 0 and steps at their own time.
        std::map<int32_t, std::vector<std::pair<int64_t, std::string>>> assigned;
        for (const std::string& text : m_request.constants) {
            const auto parts = SplitAssignment(text, "--set");
            assigned[FindInput(parts.first)].push_back({0, parts.second});
        }
        for (const std::string& text : m_request.steps) {
            const auto parts = SplitAssignment(text, "--step");
            // The last '@' is used, so a text value may contain '@' itself.
            const size_t at = parts.second.rfind('@');
            if (at == std::string::npos) throw std::runtime_error("--step takes PIN=VALUE@TIME, not \"" + text + "\"");
            assigned[FindInput(parts.first)].push_back(
                {ParseTime(parts.second.substr(at + 1), m_request.sample_rate), parts.second.substr(0, at)});
        }
        // Files are planned before the per-pin pass so that the conflict check below can see which
        // pins take a file.
        for (const std::string& text : m_request.audio) PlanAudioFile(text);
        for (const std::string& text : m_request.midi) PlanMidiFile(text);
        for (size_t p = 0; p < m_pins.size(); ++p) {
            const TBPinInfo& pin = m_pins[p];
            // MIDI inputs are fed only from files, and outputs take nothing.
            if (pin.direction == DIR_OUT || pin.datatype == DT_MIDI) continue;
            const int32_t index = static_cast<int32_t>(p);
            // operator[] inserts an empty list for a pin nobody set, which PlanValues then fills
            // with its default.
            auto values = assigned[index];
            // Pairs compare by sample, then by value text, so two values given for the same sample
            // end up ordered by their text.
            std::stable_sort(values.begin(), values.end());
            if (m_audio.count(index) != 0 && m_audio[index].from_file) {
                if (!values.empty()) throw std::runtime_error(PinLabel(pin, p) + " takes an audio file and a value");
                continue;
            }
            // Only pins the user gave values to are marked connected here.
            if (!values.empty()) m_connected.push_back(index);
            PlanValues(index, values);
        }
    }

    // Constants and steps become pin events, Changed at their sample and
    // Static on the next; a pin nobody set starts at its default (audio
    // inputs carry it unconnected, without an event).
    void PlanValues(int32_t pin, std::vector<std::pair<int64_t, std::string>> values) {
        const TBPinInfo& info = m_pins[pin];
        const bool unset = values.empty();
        if (unset) {
            // Text pins without a value, and audio pins without a default, get no event and no
            // feed.
            if (info.datatype == DT_TEXT || (info.default_value == nullptr && info.datatype == DT_AUDIO)) return;
            values.push_back({0, info.default_value != nullptr ? info.default_value : "0"});
        }
        for (size_t v = 0; v < values.size(); ++v) {
            const int64_t at = values[v].first;
            TimedEvent event{at, pin, false, Changed, 0, std::string()};
            if (info.datatype == DT_AUDIO) {
                float level = 0.0f;
                // An audio input's level goes into its feed. A level the user set also gets a
                // Changed event below, but a default level does not.
                if (!ParseLevel(values[v].second, &level)) throw BadValue(pin, values[v].second, "volts (as 5 or 5V) or raw:0.5");
                m_audio[pin].levels.push_back({at, level});
                if (unset) continue;
            } else {
                // A text pin's value is 0; its text travels in the event and is set just before
                // delivery.
                event.value = ParseValue(pin, values[v].second, unset);
                if (info.datatype == DT_TEXT) event.text = values[v].second;
            }
            m_events.push_back(event);
            // Skipping Static when the next value lands on this sample or the one after keeps
            // Static from overriding that Changed. Steps at 0 and 100 give Changed@0, Static@1,
            // Changed@100, Static@101, while steps at 0 and 1 give no Static@1.
            const bool next_is_same_sample = v + 1 < values.size() && values[v + 1].first <= at + 1;
            // Text pins never get a Static event, and no Static is placed past the end of the
            // render.
            if (info.datatype != DT_TEXT && !next_is_same_sample && at + 1 < m_length) {
                event.sample = at + 1;
                event.status = Static;
                m_events.push_back(event);
            }
        }
    }

    // A default text is read as the module's own value; everything else as a
    // person's choice.
    int32_t ParseValue(int32_t pin, const std::string& text, bool is_default) {
        const TBPinInfo& info = m_pins[pin];
        switch (info.datatype) {
        case DT_FLOAT: {
            float level = 0.0f;
            if (!ParseLevel(text, &level)) throw BadValue(pin, text, "volts (as 5 or 5V) or raw:0.5");
            return FloatBits(level);
        }
        case DT_BOOL:
            if (text == "1" || text == "on" || text == "On" || text == "true") return 1;
            if (text == "0" || text == "off" || text == "Off" || text == "false") return 0;
            throw BadValue(pin, text, "on or off");
        case DT_ENUM: {
            tbhost::EnumDomain domain;
            std::string error;
            int32_t value = 0;
            // An enumeration's values come from the pin's datatype_extra text, so a pin without
            // one cannot take any value.
            if (info.datatype_extra == nullptr || !tbhost::ParseEnumText(info.datatype_extra, &domain, &error))
                throw std::runtime_error(PinLabel(info, pin) + " has no readable list of values");
            if (is_default ? !domain.DefaultOf(text, &value, &error) : !domain.ChoiceOf(text, &value))
                throw BadValue(pin, text, "one of " + std::string(info.datatype_extra) + " (a label, or value:N)");
            return value;
        }
        // A text pin's content is carried by TimedEvent::text, not by the value.
        case DT_TEXT: return 0;
        default: throw BadValue(pin, text, "nothing: this pin takes no value");
        }
    }

    // Returns the error instead of throwing it, so callers write throw BadValue(...) and the
    // compiler sees that each path ends.
    std::runtime_error BadValue(int32_t pin, const std::string& text, const std::string& expected) const {
        return std::runtime_error("value \"" + text + "\" for " + PinLabel(m_pins[pin], pin) +
                                  " does not parse; expected " + expected);
    }

    void PlanAudioFile(const std::string& text) {
        const auto parts = SplitAssignment(text, "--audio");
        const int32_t pin = FindInput(parts.first);
        if (m_pins[pin].datatype != DT_AUDIO) throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no audio input");
        std::string path = parts.second;
        int32_t channel = 0;
        const size_t hash = path.rfind('#');
        // A '#' suffix is taken as a 1-based channel only when it parses as an integer: "in.wav#2"
        // reads channel index 1 of in.wav. Otherwise the whole text is the path.
        if (hash != std::string::npos && tbhost::ParseInteger(path.substr(hash + 1), &channel)) {
            path = path.substr(0, hash);
            channel -= 1;
        }
        AudioChannel audio = ReadAudioChannel(path, channel);
        // No resampling is done; a different file rate only changes pitch and speed, which the
        // warning reports.
        if (audio.sample_rate != m_request.sample_rate)
            m_warnings.push_back(path + " is recorded at " + std::to_string(audio.sample_rate) +
                                 " Hz; its samples are used as they are at " + std::to_string(m_request.sample_rate) + " Hz");
        AudioFeed& feed = m_audio[pin];
        feed.from_file = true;
        feed.file = std::move(audio.samples);
        // A file-fed pin gets a single Streaming event at sample 0.
        m_events.push_back(TimedEvent{0, pin, false, Streaming, 0, std::string()});
    }

    void PlanMidiFile(const std::string& text) {
        const auto parts = SplitAssignment(text, "--midi");
        const int32_t pin = FindInput(parts.first);
        if (m_pins[pin].datatype != DT_MIDI) throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no MIDI input");
        for (const TimedMidi& m : ReadMidiFile(parts.second)) {
            // Seconds are rounded to the nearest sample, so 0.5 s at 48000 Hz is sample 24000.
            // Messages at or after the end of the render are dropped.
            const int64_t sample = std::llround(m.seconds * m_request.sample_rate);
            if (sample < m_length) m_events.push_back(TimedEvent{sample, pin, true, 0, m.word, std::string()});
        }
    }

    // Only inputs match. The error lists every input name so the user can correct the spelling.
    int32_t FindInput(const std::string& name) const {
        std::string names;
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].direction == DIR_OUT) continue;
            if (m_pins[p].name != nullptr && name == m_pins[p].name) return static_cast<int32_t>(p);
            names += std::string(names.empty() ? "" : ", ") + "\"" + (m_pins[p].name != nullptr ? m_pins[p].name : "?") + "\"";
        }
        throw std::runtime_error("no input pin named \"" + name + "\"; the inputs are " + names);
    }

    std::vector<int32_t> OutputsOf(int32_t datatype) const {
        std::vector<int32_t> outputs;
        for (size_t p = 0; p < m_pins.size(); ++p)
            if (m_pins[p].direction == DIR_OUT && m_pins[p].datatype == datatype) outputs.push_back(static_cast<int32_t>(p));
        return outputs;
    }

    void Deliver(const TimedEvent& event) {
        // The stamp is the absolute sample number cut to 32 bits.
        const uint32_t stamp = static_cast<uint32_t>(event.sample);
        if (event.midi) {
            m_module->QueueMidi(stamp, event.value);
            return;
        }
        // The text must be in place before the event that announces it is queued.
        if (m_pins[event.pin].datatype == DT_TEXT) m_module->SetText(event.pin, event.text);
        m_module->QueuePinEvent(stamp, event.pin, event.status, event.value);
    }

    void Harvest(const std::vector<int32_t>& audio_outputs, int32_t frames, AudioWriter* writer) {
        // Sample j of output o goes to index j * count + o, one interleaved frame per sample.
        std::vector<float> interleaved(static_cast<size_t>(frames) * audio_outputs.size());
        for (size_t o = 0; o < audio_outputs.size(); ++o) {
            OutputStats& stats = m_stats[audio_outputs[o]];
            const float* buffer = m_module->Buffer(audio_outputs[o]);
            for (int32_t j = 0; j < frames; ++j) {
                const float x = buffer[j];
                interleaved[j * audio_outputs.size() + o] = x;
                // A non-finite sample is still written to the file but is left out of the peak and
                // rms.
                if (!std::isfinite(x)) {
                    ++stats.non_finite;
                    continue;
                }
                stats.peak = std::max(stats.peak, static_cast<double>(std::fabs(x)));
                stats.sum_squares += static_cast<double>(x) * x;
            }
        }
        if (writer != nullptr) writer->Write(interleaved);
        // Host calls pile up during a block. They are cleared after reading so the next block does
        // not count them again.
        for (const HostCall& call : m_module->Calls()) {
            const bool known_pin = call.index >= 0 && call.index < static_cast<int32_t>(m_stats.size());
            if (call.opcode == HOST_OUTPUT_MIDI && known_pin) {
                // For MIDI output, call.ptr carries the sample stamp, which is turned into seconds
                // at the render rate.
                const double seconds = static_cast<uint32_t>(call.ptr) / static_cast<double>(m_request.sample_rate);
                m_stats[call.index].midi.push_back({seconds, call.value});
            } else if (call.opcode == HOST_OUTPUT_STATUS && known_pin) {
                ++m_stats[call.index].statuses;
                m_stats[call.index].last_status = call.value;
            } else if (call.opcode == HOST_SLEEP) {
                ++m_sleeps;
            }
        }
        m_module->ClearCalls();
    }

    void Summarize(std::ostream& out, const std::vector<int32_t>& audio_outputs) {
        for (const std::string& warning : m_warnings) out << "warning: " << warning << "\n";
        out << "rendered " << m_length << " samples (" << std::fixed << std::setprecision(3)
            << static_cast<double>(m_length) / m_request.sample_rate << " s at " << m_request.sample_rate
            << " Hz, blocks of " << m_request.block_size << ")\n";
        for (int32_t pin : audio_outputs) {
            const OutputStats& s = m_stats[pin];
            // Divides by the whole render length, even though non-finite samples added nothing to
            // the sum.
            const double rms = m_length > 0 ? std::sqrt(s.sum_squares / m_length) : 0.0;
            out << "  audio " << PinLabel(m_pins[pin], pin) << ": peak " << std::setprecision(6) << s.peak << ", rms "
                << rms;
            if (s.non_finite > 0) out << ", " << s.non_finite << " samples not finite";
            out << "\n";
        }
        std::vector<std::vector<TimedMidi>> tracks;
        for (int32_t pin : OutputsOf(DT_MIDI)) {
            out << "  MIDI " << PinLabel(m_pins[pin], pin) << ": " << m_stats[pin].midi.size() << " messages\n";
            // MIDI tracks follow the MIDI output pins in pin order.
            tracks.push_back(m_stats[pin].midi);
        }
        for (size_t p = 0; p < m_stats.size(); ++p)
            if (m_stats[p].statuses > 0)
                out << "  status of " << PinLabel(m_pins[p], p) << ": " << m_stats[p].statuses << " reports, last "
                    << StatusName(m_stats[p].last_status) << "\n";
        out << "  sleep requests: " << m_sleeps << "\n";
        if (!m_request.audio_output.empty() && !audio_outputs.empty())
            out << "wrote " << m_request.audio_output << " (" << audio_outputs.size() << " channels, one per audio output)\n";
        if (!m_request.midi_output.empty() && !tracks.empty()) {
            // The MIDI file is written only here, after the render, from the messages collected
            // while harvesting.
            const int32_t unwritable = WriteMidiFile(m_request.midi_output, tracks);
            out << "wrote " << m_request.midi_output << " (" << tracks.size() << " tracks, one per MIDI output)";
            if (unwritable > 0) out << "; " << unwritable << " messages have no Standard MIDI File form and were left out";
            out << "\n";
        }
    }

    static const char* StatusName(int32_t status) {
        switch (status) {
        case Static: return "Static";
        case Changed: return "Changed";
        case Streaming: return "Streaming";
        default: return "unknown";
        }
    }

    // A reference, so it depends on the request outliving the Renderer.
    const RenderRequest& m_request;
    int64_t m_length = 0;
    std::unique_ptr<tbhost::ModuleKind> m_kind;
    std::unique_ptr<HostedModule> m_module;
    std::vector<TBPinInfo> m_pins;
    // Audio feeds keyed by input pin index, either from files or from level changes.
    std::map<int32_t, AudioFeed> m_audio;
    std::vector<int32_t> m_connected;
    std::vector<TimedEvent> m_events;
    std::vector<OutputStats> m_stats;
    std::vector<std::string> m_warnings;
    int64_t m_sleeps = 0;
};

}  // namespace

// Tries milliseconds, then seconds, then a plain integer count of samples. "ms" is checked first
// because "250ms" also ends in 's'. At 48000 Hz, "250ms" gives 12000, "2s" gives 96000 and "480"
// gives 480. The range checks keep the rounding within int64.
int64_t ParseTime(const std::string& text, int32_t sample_rate) {
    // Up to about eleven days, far beyond any render and any 32-bit clock.
    const double kLongestSeconds = 1e6;
    double number = 0.0;
    int32_t samples = 0;
    if (text.size() > 2 && text.compare(text.size() - 2, 2, "ms") == 0 &&
        tbhost::ParseNumber(text.substr(0, text.size() - 2), &number) && number >= 0 && number <= kLongestSeconds * 1000)
        return std::llround(number * sample_rate / 1000.0);
    if (text.size() > 1 && text.back() == 's' && tbhost::ParseNumber(text.substr(0, text.size() - 1), &number) &&
        number >= 0 && number <= kLongestSeconds)
        return std::llround(number * sample_rate);
    // A bare count of samples must fit in int32 and not be negative.
    if (tbhost::ParseInteger(text, &samples) && samples >= 0) return samples;
    throw std::runtime_error("time \"" + text + "\" does not parse; give seconds (2s), milliseconds (250ms) or samples");
}

// The temporary Renderer lives until Run returns, which keeps its reference to the request valid.
void Render(const RenderRequest& request, std::ostream& summary, std::ostream& progress_out) {
    Renderer(request).Run(summary, progress_out);
}

}  // namespace tbtool
