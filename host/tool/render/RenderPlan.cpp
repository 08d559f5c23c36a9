/*
 * Turns a render request and a module's pin table into a RenderPlan before the module is touched.
 * RenderPlanner does the work in one pass. PlanInputs reads the --set, --step, --audio and --midi
 * options and the connected names, settles the render length, and turns each value input's
 * assignments into timed pin events. PlanOutputs then picks and connects the outputs, and Plan
 * orders every event by sample. Any mismatch between the request and the pins is thrown as a
 * std::runtime_error worded for the user, with PinLabel naming the pin.
 */
#include "host/tool/render/RenderPlan.h"

#include "host/hosting/HostedModule.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"
#include "host/tool/output/OutputFile.h"
#include "host/tool/render/MidiFile.h"
#include "host/tool/render/RenderOptions.h"
#include "host/tool/render/Suggest.h"

#include <algorithm>
#include <stdexcept>

namespace tbtool {

namespace {

using tbhost::HostedModule;

// The host's sample clock is an unsigned 32-bit count: every sample of a
// render must have a clock of its own.
const int64_t kLongestRender = 0xFFFFFFFFLL;

// One value for an input, and the option that gave it (for errors); or the
// pin's default, which is read as the module's own value.
struct Assignment {
    // Sample at which the value takes effect; zero for --set and for the default.
    int64_t sample;
    std::string value;
    // The whole option as the user wrote it, quoted back in error messages so the user sees which
    // options clash.
    std::string option;
    // Marks the value PlanValues inserts from the pin's default, which ParseValue reads by the
    // default's rules rather than as user input.
    bool is_default = false;
};

// Plans a render for one pin table; PlanRender's work, in the order the
// request's options are read.
class RenderPlanner {
public:
    // Holds references to the request and the pins, so both must outlive the planner; PlanRender
    // keeps it within a single expression.
    RenderPlanner(const RenderRequest& request, const std::vector<TBPinInfo>& pins)
        : m_request(request), m_pins(pins) {}

    // Call at most once: it moves m_plan out, leaving the planner's plan emptied.
    RenderPlan Plan() {
        // Inputs go first, so connected lists the connected inputs before the outputs, and an
        // input error is thrown before any output is checked.
        PlanInputs();
        PlanOutputs();
        // At one sample, pin values come before MIDI messages, so that a
        // message meets the settings of its own sample; otherwise the order
        // given holds.
        std::stable_sort(m_plan.events.begin(), m_plan.events.end(), [](const TimedEvent& a, const TimedEvent& b) {
            // Example: a MIDI note and a Static pin event both at sample 10 sort as the pin event,
            // then the note. Two pin events at one sample keep the order they were pushed in,
            // since the sort is stable.
            return a.sample != b.sample ? a.sample < b.sample : !a.midi && b.midi;
        });
        return std::move(m_plan);
    }

private:
    // Assignments are gathered per pin before any is checked, so a --set and a --step on one pin
    // are compared together in PlanValues.
    void PlanInputs() {
        std::map<int32_t, std::vector<Assignment>> assigned;
        for (const std::string& text : m_request.constants) {
            // Every --set lands at sample 0.
            const auto parts = SplitAssignment(text, "--set");
            assigned[FindValueInput(parts.first, "--set")].push_back({0, parts.second, "--set " + text});
        }
        for (const std::string& text : m_request.steps) {
            const auto parts = SplitAssignment(text, "--step");
            // rfind takes the last '@', so a value that itself holds '@' keeps it: "P=a@b@T" gives
            // the value "a@b" and the time "T".
            const size_t at = parts.second.rfind('@');
            if (at == std::string::npos) throw std::runtime_error("--step takes PIN=VALUE@TIME, not \"" + text + "\"");
            assigned[FindValueInput(parts.first, "--step")].push_back(
                {ParseTime(parts.second.substr(at + 1), m_request.sample_rate), parts.second.substr(0, at),
                 "--step " + text});
        }
        // Audio files are opened before the length is settled, since --length auto takes their
        // frame counts.
        for (const std::string& text : m_request.audio) PlanAudioFile(text);
        std::vector<std::pair<int32_t, MidiTimeline>> midi;
        for (const std::string& text : m_request.midi) {
            midi.push_back(ReadMidiInput(text));
            // Each newly read file is compared with all earlier ones; a second file for one MIDI
            // pin is refused rather than merged.
            for (size_t earlier = 0; earlier + 1 < midi.size(); ++earlier)
                if (midi[earlier].first == midi.back().first)
                    throw std::runtime_error(PinLabel(m_pins[midi.back().first], midi.back().first) +
                                             " is given two MIDI files; merge them into one file first");
        }
        // Names given only to be connected pass through Connect, so naming a pin that is already
        // connected adds nothing.
        for (const std::string& name : m_request.connected) Connect(FindPin(name, true));
        // The length is settled after every file is read and before any value is planned:
        // PlanValues checks each value's sample against it. Also, at this point m_plan.audio holds
        // only file-backed feeds, whose Frames() PlanLength reads.
        m_plan.length = PlanLength(midi);
        for (auto& input : midi)
            for (const TimedMidi& m : input.second.messages)
                if (m.sample < m_plan.length)
                    m_plan.events.push_back(TimedEvent{m.sample, input.first, true, 0, m.word, std::string()});
        for (size_t p = 0; p < m_pins.size(); ++p) {
            const TBPinInfo& pin = m_pins[p];
            // MIDI inputs were handled above; every other input pin passes through here, even with
            // no assignments, so that it gets its default.
            if (!tbhost::IsInputPin(pin) || pin.datatype == DT_MIDI) continue;
            const int32_t index = static_cast<int32_t>(p);
            // operator[] makes an empty list for pins that no option named.
            std::vector<Assignment>& values = assigned[index];
            // A pin fed by an audio file takes no --set or --step; the first clashing option is
            // quoted.
            if (m_plan.audio.count(index) != 0) {
                if (!values.empty())
                    throw std::runtime_error(PinLabel(pin, p) + " takes an audio file and " + values[0].option);
                continue;
            }
            PlanValues(index, values);
        }
    }

    // Keeps connected free of duplicates and in first-connected order.
    void Connect(int32_t pin) {
        if (std::find(m_plan.connected.begin(), m_plan.connected.end(), pin) == m_plan.connected.end())
            m_plan.connected.push_back(pin);
    }

    int64_t PlanLength(const std::vector<std::pair<int32_t, MidiTimeline>>& midi) const {
        int64_t length = 0;
        // In auto mode the length is the longest input: an audio file's frames, or a MIDI file's
        // last event sample plus one so that the event itself falls inside. Example: a MIDI file
        // ending at sample 47999 and a 30000-frame audio file give 48000.
        if (m_request.length == "auto") {
            for (const auto& feed : m_plan.audio) length = std::max(length, feed.second.file->Frames());
            for (const auto& input : midi) length = std::max(length, input.second.end_sample + 1);
            // Without any file the loops would leave the length at 0, so auto mode is refused.
            if (m_plan.audio.empty() && midi.empty())
                throw std::runtime_error(
                    "--length auto renders until the longest input file ends; give an --audio or "
                    "--midi file, or a length");
        } else {
            length = ParseTime(m_request.length, m_request.sample_rate);
        }
        // Example: at 48000 Hz the message gives 4294967295 samples as 89478 s, the integer
        // quotient. The division relies on SettleRateAndBlock having made the rate positive.
        if (length > kLongestRender)
            throw std::runtime_error("a render of " + std::to_string(length) +
                                     " samples runs past the host's 32-bit "
                                     "sample clock; the longest is " +
                                     std::to_string(kLongestRender) + " samples (" +
                                     std::to_string(kLongestRender / m_request.sample_rate) + " s at " +
                                     std::to_string(m_request.sample_rate) + " Hz)");
        return length;
    }

    // Constants and steps become pin events, Changed at their sample and
    // Static on the next; the default holds from the start until the first
    // value (audio inputs carry a level without an event).
    void PlanValues(int32_t pin, std::vector<Assignment> values) {
        const TBPinInfo& info = m_pins[pin];
        // The stable sort keeps the option order among equal samples, so the duplicate check names
        // the two options in the order the user gave them.
        std::stable_sort(values.begin(), values.end(),
                         [](const Assignment& a, const Assignment& b) { return a.sample < b.sample; });
        for (size_t v = 0; v < values.size(); ++v) {
            // A value at sample length or later could never be delivered, so it is an error,
            // unlike late MIDI messages, which are dropped.
            if (values[v].sample >= m_plan.length)
                throw std::runtime_error(values[v].option + " lies past the end of the render (" +
                                         std::to_string(m_plan.length) + " samples)");
            if (v > 0 && values[v].sample == values[v - 1].sample)
                throw std::runtime_error(values[v - 1].option + " and " + values[v].option + " give " +
                                         PinLabel(info, pin) + " two values at sample " +
                                         std::to_string(values[v].sample));
        }
        // A text pin never gets a default event. An audio pin gets its default only as a level at
        // sample 0, with no event. Every other pin gets a default Assignment at sample 0, with "0"
        // when the pin has no default text.
        const bool starts_at_default = values.empty() || values[0].sample > 0;
        if (starts_at_default && info.datatype != DT_TEXT) {
            if (info.datatype == DT_AUDIO)
                m_plan.audio[pin].levels.push_back({0, info.default_value != nullptr ? DefaultLevel(pin) : 0.0f});
            else
                values.insert(values.begin(), Assignment{0, info.default_value != nullptr ? info.default_value : "0",
                                                         "the default", true});
        }
        // Example: default at 0 and steps at 100 and 101 with length 1000 yield Changed@0,
        // Static@1, Changed@100, Changed@101 and Static@102. There is no Static@101, since the
        // next value lands on that sample.
        for (size_t v = 0; v < values.size(); ++v) {
            const int64_t at = values[v].sample;
            // Events on audio pins keep the value 0; their level goes into the feed's levels
            // instead.
            TimedEvent event{at, pin, false, Changed, 0, std::string()};
            if (info.datatype == DT_AUDIO) {
                m_plan.audio[pin].levels.push_back({at, Level(pin, values[v].value)});
            } else {
                event.value = ParseValue(pin, values[v].value, values[v].is_default);
                if (info.datatype == DT_TEXT) event.text = values[v].value;
            }
            m_plan.events.push_back(event);
            const bool next_is_adjacent = v + 1 < values.size() && values[v + 1].sample == at + 1;
            // Text pins get only the Changed event, and a value on the last sample gets no Static,
            // since at + 1 would be past the end.
            if (info.datatype != DT_TEXT && !next_is_adjacent && at + 1 < m_plan.length) {
                event.sample = at + 1;
                event.status = Static;
                m_plan.events.push_back(event);
            }
        }
    }

    float Level(int32_t pin, const std::string& text) const {
        float level = 0.0f;
        // On failure the message lists the accepted level forms.
        if (!ParseLevel(text, &level)) throw BadValue(pin, text, "volts (as 5 or 5V) or raw:0.5");
        return level;
    }

    // Its caller checks default_value for null first.
    float DefaultLevel(int32_t pin) const {
        float level = 0.0f;
        if (!ParseLevel(m_pins[pin].default_value, &level))
            throw std::runtime_error(PinLabel(m_pins[pin], pin) + " has an unreadable default \"" +
                                     m_pins[pin].default_value + "\"");
        return level;
    }

    // A default text is read as the module's own value, as the stand-in
    // reads it; everything else as a person's choice.
    int32_t ParseValue(int32_t pin, const std::string& text, bool is_default) {
        const TBPinInfo& info = m_pins[pin];
        // Defaults of value inputs go through tbhost::DefaultEventValue; other pins, and any text
        // the user gave, fall through to the per-type rules.
        if (is_default && tbhost::IsValueInput(info)) return DefaultValue(pin, text);
        switch (info.datatype) {
        // A float pin's event value is the bit pattern of the parsed float, carried in the int32.
        case DT_FLOAT: return tbhost::FloatBits(Level(pin, text));
        case DT_BOOL:
            // Only these eight spellings are accepted; "ON" or "yes" are refused.
            if (text == "1" || text == "on" || text == "On" || text == "true") return 1;
            if (text == "0" || text == "off" || text == "Off" || text == "false") return 0;
            throw BadValue(pin, text, "on or off");
        case DT_ENUM: {
            tbhost::EnumDomain domain;
            std::string error;
            int32_t value = 0;
            // The list of values is parsed from datatype_extra again for each value.
            if (info.datatype_extra == nullptr || !tbhost::ParseEnumText(info.datatype_extra, &domain, &error))
                throw std::runtime_error(PinLabel(info, pin) + " has no readable list of values");
            // Defaults use DefaultOf, which can fill an error text; user choices use ChoiceOf. On
            // failure the message quotes the raw list and suggests the nearest label.
            if (is_default ? domain.DefaultOf(text, &value, &error) : domain.ChoiceOf(text, &value)) return value;
            std::vector<std::string> labels;
            for (const tbhost::EnumItem& item : domain.items) labels.push_back(item.label);
            throw BadValue(
                pin, text,
                "one of " + std::string(info.datatype_extra) + " (a label, or value:N)" + DidYouMean(text, labels));
        }
        case DT_TEXT:
            // A file-name text pin has its file checked and recorded among the input files, which
            // no output may be. The event value is always 0; the text itself travels in
            // event.text.
            if ((info.flags & PIN_FLAG_FILE_NAME) != 0) {
                CheckNamedFile(info, static_cast<size_t>(pin), text);
                m_plan.input_files.push_back(text);
            }
            return 0;
        // Any other datatype takes no value, so any assignment to it fails here.
        default: throw BadValue(pin, text, "nothing: this pin takes no value");
        }
    }

    int32_t DefaultValue(int32_t pin, const std::string& text) const {
        int32_t value = 0;
        std::string error;
        if (tbhost::DefaultEventValue(m_pins[pin], text.c_str(), &value, &error)) return value;
        throw std::runtime_error(PinLabel(m_pins[pin], pin) + " has an unreadable default \"" + text + "\": " + error);
    }

    // Returns the error rather than throwing it, so callers write throw BadValue(...) and the
    // throw stays visible at the call site.
    std::runtime_error BadValue(int32_t pin, const std::string& text, const std::string& expected) const {
        return std::runtime_error("value \"" + text + "\" for " + PinLabel(m_pins[pin], pin) +
                                  " does not parse; expected " + expected);
    }

    void PlanAudioFile(const std::string& text) {
        const AudioSource source = ParseAudioSource(text);
        const int32_t pin = FindPin(source.pin, true);
        if (m_pins[pin].datatype != DT_AUDIO)
            throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no audio input");
        if (m_plan.audio.count(pin) != 0)
            throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is given two audio files");
        std::unique_ptr<AudioReader> reader(new AudioReader(source.path, source.channel));
        m_plan.input_files.push_back(source.path);
        // Without an explicit channel, a file with more than one channel is refused, and the
        // message shows the PIN=PATH#1 form.
        if (!source.channel_given && reader->Channels() > 1)
            throw std::runtime_error(source.path + " has " + std::to_string(reader->Channels()) +
                                     " channels; choose one "
                                     "for " +
                                     PinLabel(m_pins[pin], pin) + " as " + source.pin + "=" + source.path +
                                     "#1 (channels count from 1)");
        // A rate mismatch fails unless --resample was given; in that case the reader is converted
        // in place.
        if (reader->SampleRate() != m_request.sample_rate) {
            if (!m_request.resample)
                throw std::runtime_error(source.path + " is recorded at " + std::to_string(reader->SampleRate()) +
                                         " Hz and the render runs at " + std::to_string(m_request.sample_rate) +
                                         " Hz; give --resample to convert it, or --rate auto to render at its rate");
            reader->ResampleTo(m_request.sample_rate);
        }
        m_plan.audio[pin].file = std::move(reader);
        Connect(pin);
        // A file-fed pin gets one Streaming event at sample 0 and no pin values after it.
        m_plan.events.push_back(TimedEvent{0, pin, false, Streaming, 0, std::string()});
    }

    std::pair<int32_t, MidiTimeline> ReadMidiInput(const std::string& text) {
        const auto parts = SplitAssignment(text, "--midi");
        const int32_t pin = FindPin(parts.first, true);
        if (m_pins[pin].datatype != DT_MIDI) throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no MIDI input");
        MidiTimeline timeline = ReadMidiFile(parts.second, m_request.sample_rate);
        m_plan.input_files.push_back(parts.second);
        // The count is totalled over all MIDI files for the summary.
        m_plan.midi_input_left_out += timeline.left_out;
        if (timeline.left_out > 0)
            m_plan.warnings.push_back(parts.second + ": " + std::to_string(timeline.left_out) +
                                      " system exclusive messages left out (a MIDI pin carries three-byte messages)");
        if (timeline.running_status_resumed > 0)
            m_plan.warnings.push_back(parts.second + ": " + std::to_string(timeline.running_status_resumed) +
                                      " events repeat a channel status across a meta or system exclusive event, "
                                      "which the file format says cancels it; read with the channel status, as "
                                      "players do");
        Connect(pin);
        return {pin, std::move(timeline)};
    }

    // An input that takes a value from --set or --step.
    int32_t FindValueInput(const std::string& name, const char* option) const {
        const int32_t pin = FindPin(name, true);
        if (m_pins[pin].datatype == DT_MIDI)
            throw std::runtime_error(std::string(option) + " gives " + PinLabel(m_pins[pin], pin) +
                                     " a value, but it takes MIDI messages; give it a file with --midi");
        return pin;
    }

    // Only pins of the wanted direction are searched, and the first pin with a matching name wins.
    // On failure the error lists every name of that direction with a DidYouMean suggestion.
    int32_t FindPin(const std::string& name, bool input) const {
        std::vector<std::string> names;
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (tbhost::IsInputPin(m_pins[p]) != input) continue;
            if (name == PinName(m_pins[p])) return static_cast<int32_t>(p);
            names.push_back(PinName(m_pins[p]));
        }
        std::string listed;
        for (const std::string& n : names) listed += (listed.empty() ? "\"" : ", \"") + n + "\"";
        throw std::runtime_error("no " + std::string(input ? "input" : "output") + " pin named \"" + name + "\"" +
                                 DidYouMean(name, names) + "; the " + (input ? "inputs" : "outputs") + " are " +
                                 listed);
    }

    // ---- outputs ------------------------------------------------------

    std::vector<int32_t> OutputsOf(int32_t datatype) const {
        std::vector<int32_t> outputs;
        for (size_t p = 0; p < m_pins.size(); ++p)
            if (tbhost::IsOutputPin(m_pins[p]) && m_pins[p].datatype == datatype)
                outputs.push_back(static_cast<int32_t>(p));
        return outputs;
    }

    // Output files are opened before anything runs, so that a bad path
    // costs no render.
    void PlanOutputs() {
        // audio_outputs always lists every audio output; wav_outputs narrows it to the --wav-pin
        // choices, in the order given, duplicates included.
        m_plan.audio_outputs = OutputsOf(DT_AUDIO);
        if (!m_request.wav_pins.empty()) {
            if (m_request.audio_output.empty())
                throw std::runtime_error("--wav-pin chooses outputs for -o; give -o FILE");
            std::vector<int32_t> chosen;
            for (const std::string& name : m_request.wav_pins) {
                const int32_t pin = FindPin(name, false);
                if (m_pins[pin].datatype != DT_AUDIO)
                    throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no audio output");
                chosen.push_back(pin);
            }
            m_plan.wav_outputs = chosen;
        } else {
            m_plan.wav_outputs = m_plan.audio_outputs;
        }
        if (!m_request.audio_output.empty()) {
            if (m_plan.audio_outputs.empty())
                throw std::runtime_error("-o " + m_request.audio_output + ": the module has no audio outputs");
            RefuseOtherAudioFormats(m_request.audio_output);
            // Only the outputs the WAV file keeps are connected.
            for (int32_t pin : m_plan.wav_outputs) Connect(pin);
        }
        if (!m_request.midi_output.empty()) {
            if (OutputsOf(DT_MIDI).empty())
                throw std::runtime_error("--midi-output " + m_request.midi_output + ": the module has no MIDI outputs");
            if (!MidiTimingExists(m_request.sample_rate))
                throw std::runtime_error(
                    "--midi-output: no Standard MIDI File timing gives every sample a whole tick at " +
                    std::to_string(m_request.sample_rate) + " Hz; choose a rate such as 44100 or 48000");
            if (IsStdout(m_request.midi_output) && IsStdout(m_request.audio_output))
                throw std::runtime_error("-o and --midi-output both name stdout; send one of them to a file");
            // With --midi-output every MIDI output is connected. midi_outputs is filled either
            // way, so the summary reports them all.
            for (int32_t pin : OutputsOf(DT_MIDI)) Connect(pin);
        }
        m_plan.midi_outputs = OutputsOf(DT_MIDI);
    }

    const RenderRequest& m_request;
    const std::vector<TBPinInfo>& m_pins;
    RenderPlan m_plan;
};

}  // namespace

// A pin with a null name is shown as "?".
std::string PinName(const TBPinInfo& pin) {
    return pin.name != nullptr ? pin.name : "?";
}

// Example: pin 3 named Gain gives "Gain" in quotes followed by (pin 3).
std::string PinLabel(const TBPinInfo& pin, size_t index) {
    return "\"" + PinName(pin) + "\" (pin " + std::to_string(index) + ")";
}

// Must run before PlanRender: the rate it settles is used in every time parse and in PlanLength's
// error arithmetic, and the bounds keep that rate nonzero.
void SettleRateAndBlock(RenderRequest* request) {
    if (request->rate_from_inputs) request->sample_rate = RateOfAudioFiles(request->audio);
    if (request->sample_rate <= 0 || request->sample_rate > kHighestMidiRate)
        throw std::runtime_error("the sample rate must lie between 1 and " + std::to_string(kHighestMidiRate) + " Hz");
    if (request->block_size <= 0 || request->block_size > HostedModule::kBufferCapacity)
        throw std::runtime_error("the block size must lie between 1 and " +
                                 std::to_string(HostedModule::kBufferCapacity));
}

// Zero or negative copies return the table unchanged, without checking the flag. Example: four
// pins with copies 3 give seven, and pins 4 to 6 equal pin 3.
std::vector<TBPinInfo> WithPinCopies(std::vector<TBPinInfo> pins, int32_t copies) {
    if (copies <= 0) return pins;
    if (pins.empty() || (pins.back().flags & PIN_FLAG_AUTO_DUPLICATE) == 0)
        throw std::runtime_error("--add-pins: the module's last pin" +
                                 (pins.empty() ? std::string() : " " + PinLabel(pins.back(), pins.size() - 1)) +
                                 " is no auto-duplicating pin, so the host adds no pins to it");
    pins.insert(pins.end(), static_cast<size_t>(copies), pins.back());
    return pins;
}

// The planner lives only for this call, within the lifetime of the request and pins it refers to.
RenderPlan PlanRender(const RenderRequest& request, const std::vector<TBPinInfo>& pins) {
    return RenderPlanner(request, pins).Plan();
}

}  // namespace tbtool
