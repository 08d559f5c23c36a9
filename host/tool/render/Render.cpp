#include "host/tool/render/Render.h"

#include "host/tool/render/MediaFiles.h"
#include "host/tool/render/MidiFile.h"
#include "host/bridge/client/ModuleInstance.h"
#include "host/tool/render/Suggest.h"
#include "host/hosting/PinText.h"
#include "host/tool/output/Interruption.h"
#include "host/tool/output/OutputFile.h"
#include "host/tool/output/ReportText.h"
#include "host/tool/output/WavStream.h"
#include "reelix/WavFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <map>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>

namespace tbtool {

namespace {

using tbhost::HostCall;
using tbhost::HostedModule;

// The host's sample clock is an unsigned 32-bit count: every sample of a
// render must have a clock of its own.
const int64_t kLongestRender = 0xFFFFFFFFLL;

// A change the host delivers at a sample: a pin event (with its value, or
// the text a text pin then holds), or a MIDI message.
struct TimedEvent {
    int64_t sample;
    int32_t pin;
    bool midi;
    int32_t status;
    int32_t value;
    std::string text;
};

// One value for an input, and the option that gave it (for errors); or the
// pin's default, which is read as the module's own value.
struct Assignment {
    int64_t sample;
    std::string value;
    std::string option;
    bool is_default = false;
};

// An audio input's level over time: a file's samples, or constants that
// change at given samples.
struct AudioFeed {
    std::unique_ptr<AudioReader> file;
    std::vector<std::pair<int64_t, float>> levels;  // sorted by sample

    void Fill(float* buffer, int64_t first, int32_t count) const {
        if (file) {
            file->Read(buffer, count);
            return;
        }
        for (int32_t j = 0; j < count; ++j) buffer[j] = LevelAt(first + j);
    }
    float LevelAt(int64_t sample) const {
        float level = 0.0f;
        for (const auto& change : levels) {
            if (change.first > sample) break;
            level = change.second;
        }
        return level;
    }
};

struct OutputStats {
    double peak = 0.0;
    double sum_squares = 0.0;
    int64_t non_finite = 0;
    int32_t statuses = 0;
    int32_t last_status = -1;
    std::vector<TimedMidi> midi;
};

// "PIN=FILE" or "PIN=FILE#CHANNEL" of --audio.
struct AudioSource {
    std::string pin;
    std::string path;
    int32_t channel = 0;  // from 0
    bool channel_given = false;
};

// "PIN=VALUE": the pin and the value text.
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const char* option) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos || equals == 0)
        throw std::runtime_error(std::string(option) + " takes PIN=VALUE, not \"" + text + "\"");
    return {text.substr(0, equals), text.substr(equals + 1)};
}

AudioSource ParseAudioSource(const std::string& text) {
    const auto parts = SplitAssignment(text, "--audio");
    AudioSource source{parts.first, parts.second};
    const size_t hash = source.path.rfind('#');
    if (hash != std::string::npos && tbhost::ParseInteger(source.path.substr(hash + 1), &source.channel)) {
        source.path = source.path.substr(0, hash);
        source.channel -= 1;
        source.channel_given = true;
    }
    return source;
}

// The rate that --rate auto takes: the one rate of the audio files.
int32_t RateOfAudioFiles(const std::vector<std::string>& audio) {
    int32_t rate = 0;
    std::string first;
    for (const std::string& text : audio) {
        const AudioSource source = ParseAudioSource(text);
        const int32_t file_rate = AudioReader(source.path, 0).SampleRate();
        if (rate != 0 && file_rate != rate)
            throw std::runtime_error("--rate auto: " + first + " is recorded at " + std::to_string(rate) + " Hz and " +
                                     source.path + " at " + std::to_string(file_rate) +
                                     " Hz; give a rate, with --resample");
        rate = file_rate;
        first = source.path;
    }
    if (rate == 0) throw std::runtime_error("--rate auto takes the rate of the --audio files; give one, or a rate");
    return rate;
}

// Volts as the help texts speak of them (1.0 on the sample scale is 10
// volts), with or without a "V"; or "raw:" and the value on the sample scale.
bool ParseLevel(const std::string& text, float* level) {
    double number = 0.0;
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

std::string PinName(const TBPinInfo& pin) {
    return pin.name != nullptr ? pin.name : "?";
}

std::string PinLabel(const TBPinInfo& pin, size_t index) {
    return "\"" + PinName(pin) + "\" (pin " + std::to_string(index) + ")";
}

bool IsInput(const TBPinInfo& pin) {
    return pin.direction != DIR_OUT;
}

const char* StatusName(int32_t status) {
    switch (status) {
    case Static: return "Static";
    case Changed: return "Changed";
    case Streaming: return "Streaming";
    default: return "unknown";
    }
}

// A file-name pin's file, checked before anything runs: it exists, is a
// readable file, and a "wav" file is one the WAV player's own reader takes.
void CheckNamedFile(const TBPinInfo& pin, size_t index, const std::string& path) {
    const std::string where = "the file " + path + " given to " + PinLabel(pin, index);
    struct stat info;
    if (path.empty() || stat(path.c_str(), &info) != 0) throw std::runtime_error(where + " does not exist");
    if (!S_ISREG(info.st_mode)) throw std::runtime_error(where + " is no regular file");
    if (!std::ifstream(path, std::ios::binary)) throw std::runtime_error(where + " cannot be read");
    if (pin.datatype_extra == nullptr || std::string(pin.datatype_extra) != "wav") return;
    WavFile wav;
    switch (wav.open(path.c_str())) {
    case wav_ok: return;
    case wav_not_riff_wave: throw std::runtime_error(where + " is no WAV file (no RIFF/WAVE header)");
    case wav_bad_format:
        throw std::runtime_error(where + " is no 16-bit PCM WAV of one or two channels, the only kind the module plays;"
                                 " convert it, as with sox IN -b 16 -e signed-integer OUT.wav");
    default: throw std::runtime_error(where + " has a broken chunk layout");
    }
}

// The audio file is a WAV file; a name that promises another format is
// refused rather than given a WAV file under it.
void RefuseOtherAudioFormats(const std::string& path) {
    const size_t dot = path.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* other : {"flac", "ogg", "oga", "opus", "mp3", "aif", "aiff", "aifc", "au", "snd", "caf", "w64"})
        if (extension == other)
            throw std::runtime_error("-o " + path + ": tbhost writes WAV files only; name the file .wav and convert "
                                     "it afterwards (sox out.wav out." + extension + ")");
}

class Renderer {
public:
    // Errors in what the request asks are UsageError; the module's and the
    // system's are std::runtime_error.
    explicit Renderer(const RenderRequest& request) : m_request(request) {
        AsUsageError([this] { CheckRateAndBlock(); });
        // A local module, or one bridged to a runner of the library's platform.
        m_module = OpenModule(m_request.library, m_request.runner, m_request.time_limit_seconds);
        m_pins = m_module->DescribePins();
        m_stats.resize(m_pins.size());
        AsUsageError([this] {
            PlanInputs();
            PlanOutputs();
        });
        OpenOutputs();
    }

    void Run(std::ostream& summary, std::ostream& progress_out) {
        m_module->SetSampleRate(static_cast<float>(m_request.sample_rate));
        m_module->SetBlockSize(m_request.block_size);
        for (int32_t pin : m_connected) m_module->SetConnected(pin, true);
        m_module->Startup();
        // At one sample, pin values come before MIDI messages, so that a
        // message meets the settings of its own sample; otherwise the order
        // given holds.
        std::stable_sort(m_events.begin(), m_events.end(), [](const TimedEvent& a, const TimedEvent& b) {
            return a.sample != b.sample ? a.sample < b.sample : !a.midi && b.midi;
        });
        size_t next_event = 0;
        int last_percent = -1;
        // Renders of a few seconds finish before a progress line helps.
        const bool show_progress = m_request.progress && m_length >= 10 * static_cast<int64_t>(m_request.sample_rate);
        const InterruptWatch interrupts;
        int64_t done = 0;
        while (done < m_length && InterruptWatch::Signal() == 0) {
            const int32_t frames = static_cast<int32_t>(std::min<int64_t>(m_request.block_size, m_length - done));
            for (auto& feed : m_audio) feed.second.Fill(m_module->Buffer(feed.first), done, frames);
            try {
                RunBlock(done, frames, &next_event);
            } catch (const std::runtime_error&) {
                // A runner in tbhost's process group meets the same Ctrl-C.
                if (InterruptWatch::Signal() != 0) break;
                throw;
            }
            Harvest(frames);
            done += frames;
            const int percent = static_cast<int>(100 * done / m_length);
            if (show_progress && percent != last_percent) {
                progress_out << "\rrendering " << percent << "% " << std::flush;
                last_percent = percent;
            }
        }
        if (show_progress) progress_out << "\r" << std::string(16, ' ') << "\r" << std::flush;
        const int interruption = InterruptWatch::Signal();
        if (interruption == 0) m_module->Shutdown();
        m_rendered = done;
        const int64_t unwritable = FinishOutputs();
        const std::string failure = interruption != 0 ? std::string() : NonFiniteFailure();
        if (failure.empty()) CommitOutputs();
        if (m_request.summary == SummaryStyle::text) SummarizeAsText(summary, unwritable);
        if (m_request.summary == SummaryStyle::json) SummarizeAsJson(summary, unwritable);
        if (interruption != 0) throw RenderInterrupted(interruption, InterruptionText(interruption));
        if (!failure.empty()) throw std::runtime_error(failure);
    }

private:
    template <typename Plan>
    static void AsUsageError(Plan plan) {
        try {
            plan();
        } catch (const UsageError&) {
            throw;
        } catch (const std::runtime_error& e) {
            throw UsageError(e.what());
        }
    }

    void CheckRateAndBlock() {
        if (m_request.rate_from_inputs) m_request.sample_rate = RateOfAudioFiles(m_request.audio);
        if (m_request.sample_rate <= 0 || m_request.sample_rate > kHighestMidiRate)
            throw std::runtime_error("the sample rate must lie between 1 and " + std::to_string(kHighestMidiRate) + " Hz");
        if (m_request.block_size <= 0 || m_request.block_size > HostedModule::kBufferCapacity)
            throw std::runtime_error("the block size must lie between 1 and " +
                                     std::to_string(HostedModule::kBufferCapacity));
    }

    // ---- inputs -------------------------------------------------------

    void PlanInputs() {
        std::map<int32_t, std::vector<Assignment>> assigned;
        for (const std::string& text : m_request.constants) {
            const auto parts = SplitAssignment(text, "--set");
            assigned[FindValueInput(parts.first, "--set")].push_back({0, parts.second, "--set " + text});
        }
        for (const std::string& text : m_request.steps) {
            const auto parts = SplitAssignment(text, "--step");
            const size_t at = parts.second.rfind('@');
            if (at == std::string::npos) throw std::runtime_error("--step takes PIN=VALUE@TIME, not \"" + text + "\"");
            assigned[FindValueInput(parts.first, "--step")].push_back(
                {ParseTime(parts.second.substr(at + 1), m_request.sample_rate), parts.second.substr(0, at),
                 "--step " + text});
        }
        for (const std::string& text : m_request.audio) PlanAudioFile(text);
        std::vector<std::pair<int32_t, MidiTimeline>> midi;
        for (const std::string& text : m_request.midi) {
            midi.push_back(ReadMidiInput(text));
            for (size_t earlier = 0; earlier + 1 < midi.size(); ++earlier)
                if (midi[earlier].first == midi.back().first)
                    throw std::runtime_error(PinLabel(m_pins[midi.back().first], midi.back().first) +
                                             " is given two MIDI files; merge them into one file first");
        }
        for (const std::string& name : m_request.connected) Connect(FindPin(name, true));
        m_length = PlanLength(midi);
        for (auto& input : midi)
            for (const TimedMidi& m : input.second.messages)
                if (m.sample < m_length) m_events.push_back(TimedEvent{m.sample, input.first, true, 0, m.word, std::string()});
        for (size_t p = 0; p < m_pins.size(); ++p) {
            const TBPinInfo& pin = m_pins[p];
            if (!IsInput(pin) || pin.datatype == DT_MIDI) continue;
            const int32_t index = static_cast<int32_t>(p);
            std::vector<Assignment>& values = assigned[index];
            if (m_audio.count(index) != 0) {
                if (!values.empty())
                    throw std::runtime_error(PinLabel(pin, p) + " takes an audio file and " + values[0].option);
                continue;
            }
            PlanValues(index, values);
        }
    }

    void Connect(int32_t pin) {
        if (std::find(m_connected.begin(), m_connected.end(), pin) == m_connected.end()) m_connected.push_back(pin);
    }

    int64_t PlanLength(const std::vector<std::pair<int32_t, MidiTimeline>>& midi) const {
        int64_t length = 0;
        if (m_request.length == "auto") {
            for (const auto& feed : m_audio) length = std::max(length, feed.second.file->Frames());
            for (const auto& input : midi) length = std::max(length, input.second.end_sample + 1);
            if (m_audio.empty() && midi.empty())
                throw std::runtime_error("--length auto renders until the longest input file ends; give an --audio or "
                                         "--midi file, or a length");
        } else {
            length = ParseTime(m_request.length, m_request.sample_rate);
        }
        if (length > kLongestRender)
            throw std::runtime_error("a render of " + std::to_string(length) + " samples runs past the host's 32-bit "
                                     "sample clock; the longest is " + std::to_string(kLongestRender) + " samples (" +
                                     std::to_string(kLongestRender / m_request.sample_rate) + " s at " +
                                     std::to_string(m_request.sample_rate) + " Hz)");
        return length;
    }

    // Constants and steps become pin events, Changed at their sample and
    // Static on the next; the default holds from the start until the first
    // value (audio inputs carry a level without an event).
    void PlanValues(int32_t pin, std::vector<Assignment> values) {
        const TBPinInfo& info = m_pins[pin];
        std::stable_sort(values.begin(), values.end(),
                         [](const Assignment& a, const Assignment& b) { return a.sample < b.sample; });
        for (size_t v = 0; v < values.size(); ++v) {
            if (values[v].sample >= m_length)
                throw std::runtime_error(values[v].option + " lies past the end of the render (" +
                                         std::to_string(m_length) + " samples)");
            if (v > 0 && values[v].sample == values[v - 1].sample)
                throw std::runtime_error(values[v - 1].option + " and " + values[v].option + " give " +
                                         PinLabel(info, pin) + " two values at sample " + std::to_string(values[v].sample));
        }
        const bool starts_at_default = values.empty() || values[0].sample > 0;
        if (starts_at_default && info.datatype != DT_TEXT) {
            if (info.datatype == DT_AUDIO)
                m_audio[pin].levels.push_back({0, info.default_value != nullptr ? DefaultLevel(pin) : 0.0f});
            else
                values.insert(values.begin(),
                              Assignment{0, info.default_value != nullptr ? info.default_value : "0", "the default", true});
        }
        for (size_t v = 0; v < values.size(); ++v) {
            const int64_t at = values[v].sample;
            TimedEvent event{at, pin, false, Changed, 0, std::string()};
            if (info.datatype == DT_AUDIO) {
                m_audio[pin].levels.push_back({at, Level(pin, values[v].value)});
            } else {
                event.value = ParseValue(pin, values[v].value, values[v].is_default);
                if (info.datatype == DT_TEXT) event.text = values[v].value;
            }
            m_events.push_back(event);
            const bool next_is_adjacent = v + 1 < values.size() && values[v + 1].sample == at + 1;
            if (info.datatype != DT_TEXT && !next_is_adjacent && at + 1 < m_length) {
                event.sample = at + 1;
                event.status = Static;
                m_events.push_back(event);
            }
        }
    }

    float Level(int32_t pin, const std::string& text) const {
        float level = 0.0f;
        if (!ParseLevel(text, &level)) throw BadValue(pin, text, "volts (as 5 or 5V) or raw:0.5");
        return level;
    }

    float DefaultLevel(int32_t pin) const {
        float level = 0.0f;
        if (!ParseLevel(m_pins[pin].default_value, &level))
            throw std::runtime_error(PinLabel(m_pins[pin], pin) + " has an unreadable default \"" +
                                     m_pins[pin].default_value + "\"");
        return level;
    }

    // A default text is read as the module's own value; everything else as a
    // person's choice.
    int32_t ParseValue(int32_t pin, const std::string& text, bool is_default) {
        const TBPinInfo& info = m_pins[pin];
        switch (info.datatype) {
        case DT_FLOAT: return tbhost::FloatBits(Level(pin, text));
        case DT_BOOL:
            if (text == "1" || text == "on" || text == "On" || text == "true") return 1;
            if (text == "0" || text == "off" || text == "Off" || text == "false") return 0;
            throw BadValue(pin, text, "on or off");
        case DT_ENUM: {
            tbhost::EnumDomain domain;
            std::string error;
            int32_t value = 0;
            if (info.datatype_extra == nullptr || !tbhost::ParseEnumText(info.datatype_extra, &domain, &error))
                throw std::runtime_error(PinLabel(info, pin) + " has no readable list of values");
            if (is_default ? domain.DefaultOf(text, &value, &error) : domain.ChoiceOf(text, &value)) return value;
            std::vector<std::string> labels;
            for (const tbhost::EnumItem& item : domain.items) labels.push_back(item.label);
            throw BadValue(pin, text, "one of " + std::string(info.datatype_extra) + " (a label, or value:N)" +
                                          DidYouMean(text, labels));
        }
        case DT_TEXT:
            if ((info.flags & PIN_FLAG_FILE_NAME) != 0) {
                CheckNamedFile(info, static_cast<size_t>(pin), text);
                m_input_files.push_back(text);
            }
            return 0;
        default: throw BadValue(pin, text, "nothing: this pin takes no value");
        }
    }

    std::runtime_error BadValue(int32_t pin, const std::string& text, const std::string& expected) const {
        return std::runtime_error("value \"" + text + "\" for " + PinLabel(m_pins[pin], pin) +
                                  " does not parse; expected " + expected);
    }

    void PlanAudioFile(const std::string& text) {
        const AudioSource source = ParseAudioSource(text);
        const int32_t pin = FindPin(source.pin, true);
        if (m_pins[pin].datatype != DT_AUDIO) throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no audio input");
        if (m_audio.count(pin) != 0) throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is given two audio files");
        std::unique_ptr<AudioReader> reader(new AudioReader(source.path, source.channel));
        m_input_files.push_back(source.path);
        if (!source.channel_given && reader->Channels() > 1)
            throw std::runtime_error(source.path + " has " + std::to_string(reader->Channels()) + " channels; choose one "
                                     "for " + PinLabel(m_pins[pin], pin) + " as " + source.pin + "=" + source.path +
                                     "#1 (channels count from 1)");
        if (reader->SampleRate() != m_request.sample_rate) {
            if (!m_request.resample)
                throw std::runtime_error(source.path + " is recorded at " + std::to_string(reader->SampleRate()) +
                                         " Hz and the render runs at " + std::to_string(m_request.sample_rate) +
                                         " Hz; give --resample to convert it, or --rate auto to render at its rate");
            reader->ResampleTo(m_request.sample_rate);
        }
        m_audio[pin].file = std::move(reader);
        Connect(pin);
        m_events.push_back(TimedEvent{0, pin, false, Streaming, 0, std::string()});
    }

    std::pair<int32_t, MidiTimeline> ReadMidiInput(const std::string& text) {
        const auto parts = SplitAssignment(text, "--midi");
        const int32_t pin = FindPin(parts.first, true);
        if (m_pins[pin].datatype != DT_MIDI) throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no MIDI input");
        MidiTimeline timeline = ReadMidiFile(parts.second, m_request.sample_rate);
        m_input_files.push_back(parts.second);
        if (timeline.left_out > 0)
            m_warnings.push_back(parts.second + ": " + std::to_string(timeline.left_out) +
                                 " system exclusive messages left out (a MIDI pin carries three-byte messages)");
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

    int32_t FindPin(const std::string& name, bool input) const {
        std::vector<std::string> names;
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (IsInput(m_pins[p]) != input) continue;
            if (name == PinName(m_pins[p])) return static_cast<int32_t>(p);
            names.push_back(PinName(m_pins[p]));
        }
        std::string listed;
        for (const std::string& n : names) listed += (listed.empty() ? "\"" : ", \"") + n + "\"";
        throw std::runtime_error("no " + std::string(input ? "input" : "output") + " pin named \"" + name + "\"" +
                                 DidYouMean(name, names) + "; the " + (input ? "inputs" : "outputs") + " are " + listed);
    }

    // ---- outputs ------------------------------------------------------

    std::vector<int32_t> OutputsOf(int32_t datatype) const {
        std::vector<int32_t> outputs;
        for (size_t p = 0; p < m_pins.size(); ++p)
            if (m_pins[p].direction == DIR_OUT && m_pins[p].datatype == datatype) outputs.push_back(static_cast<int32_t>(p));
        return outputs;
    }

    // Output files are opened before anything runs, so that a bad path
    // costs no render.
    void PlanOutputs() {
        m_audio_outputs = OutputsOf(DT_AUDIO);
        if (!m_request.wav_pins.empty()) {
            if (m_request.audio_output.empty()) throw std::runtime_error("--wav-pin chooses outputs for -o; give -o FILE");
            std::vector<int32_t> chosen;
            for (const std::string& name : m_request.wav_pins) {
                const int32_t pin = FindPin(name, false);
                if (m_pins[pin].datatype != DT_AUDIO) throw std::runtime_error(PinLabel(m_pins[pin], pin) + " is no audio output");
                chosen.push_back(pin);
            }
            m_wav_outputs = chosen;
        } else {
            m_wav_outputs = m_audio_outputs;
        }
        if (!m_request.audio_output.empty()) {
            if (m_audio_outputs.empty())
                throw std::runtime_error("-o " + m_request.audio_output + ": the module has no audio outputs");
            RefuseOtherAudioFormats(m_request.audio_output);
            for (int32_t pin : m_wav_outputs) Connect(pin);
        }
        if (!m_request.midi_output.empty()) {
            if (OutputsOf(DT_MIDI).empty())
                throw std::runtime_error("--midi-output " + m_request.midi_output + ": the module has no MIDI outputs");
            if (!MidiTimingExists(m_request.sample_rate))
                throw std::runtime_error("--midi-output: no Standard MIDI File timing gives every sample a whole tick at " +
                                         std::to_string(m_request.sample_rate) + " Hz; choose a rate such as 44100 or 48000");
            if (IsStdout(m_request.midi_output) && IsStdout(m_request.audio_output))
                throw std::runtime_error("-o and --midi-output both name stdout; send one of them to a file");
            for (int32_t pin : OutputsOf(DT_MIDI)) Connect(pin);
        }
    }

    // Opened last, once the request is known to be good, so that a refused
    // render leaves no trace.
    void OpenOutputs() {
        m_input_files.push_back(m_request.library);
        if (!m_request.audio_output.empty()) {
            m_audio_file.reset(new OutputFile("-o", "audio file", m_request.audio_output, m_input_files));
            m_writer.reset(new WavStream(m_audio_file->Fd(), m_audio_file->Name(),
                                         static_cast<int32_t>(m_wav_outputs.size()), m_request.sample_rate, m_length));
        }
        if (!m_request.midi_output.empty())
            m_midi_file.reset(new OutputFile("--midi-output", "MIDI output file", m_request.midi_output, m_input_files));
    }

    // An interrupted render's outputs hold what was rendered, with headers
    // that say so.
    int64_t FinishOutputs() {
        if (m_writer) m_writer->Finish();
        if (!m_midi_file) return 0;
        std::vector<std::vector<TimedMidi>> tracks;
        for (int32_t pin : OutputsOf(DT_MIDI)) tracks.push_back(m_stats[pin].midi);
        std::ostringstream bytes;
        int64_t unwritable = 0;
        try {
            unwritable = WriteMidi(bytes, tracks, m_request.sample_rate);
        } catch (const MidiFileError& e) {
            throw std::runtime_error(m_request.midi_output + ": " + e.what());
        }
        const std::string file = bytes.str();
        if (!WriteAll(m_midi_file->Fd(), file.data(), file.size()))
            throw std::runtime_error("cannot write " + m_midi_file->Name() + ": " + std::strerror(errno));
        return unwritable;
    }

    // Only a render that succeeded, or that a signal stopped, replaces a
    // file.
    void CommitOutputs() {
        for (OutputFile* file : {m_audio_file.get(), m_midi_file.get()})
            if (file != nullptr) file->Commit();
        m_committed = true;
    }

    std::string InterruptionText(int signal) const {
        std::string text = std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                           std::to_string(m_rendered) + " of " + std::to_string(m_length) + " samples";
        for (const OutputFile* file : {m_audio_file.get(), m_midi_file.get()})
            if (file != nullptr) text += "; " + file->Name() + " is partial: it holds what was rendered";
        return text;
    }

    // ---- running ------------------------------------------------------

    // One block, split where a text pin changes: the host answers the text
    // a module asks for from the text it holds then, so a new text must not
    // be held before its sample.
    void RunBlock(int64_t first, int32_t frames, size_t* next_event) {
        int32_t offset = 0;
        while (offset < frames) {
            const int64_t start = first + offset;
            int64_t stop = first + frames;
            for (size_t e = *next_event; e < m_events.size() && m_events[e].sample < stop; ++e) {
                if (m_events[e].sample == start) {
                    Deliver(m_events[e]);
                    *next_event = e + 1;
                } else if (!m_events[e].midi && m_pins[m_events[e].pin].datatype == DT_TEXT) {
                    stop = m_events[e].sample;
                } else {
                    Deliver(m_events[e]);
                    *next_event = e + 1;
                }
            }
            const int32_t n = static_cast<int32_t>(stop - start);
            m_module->RunBlock(n, offset);
            CheckTextRequests();
            offset += n;
        }
    }

    void Deliver(const TimedEvent& event) {
        const uint32_t stamp = static_cast<uint32_t>(event.sample);
        if (event.midi) {
            m_module->QueueMidi(stamp, event.value);
            return;
        }
        if (m_pins[event.pin].datatype == DT_TEXT) {
            m_module->SetText(event.pin, event.text);
            m_texts[event.pin] = event.text;
        }
        m_module->QueuePinEvent(stamp, event.pin, event.status, event.value);
    }

    // A module that asks for a text into a buffer too small for it would
    // read a cut text (a cut path can name another file): that fails.
    void CheckTextRequests() {
        for (const HostCall& call : m_module->Calls()) {
            if (call.opcode != HOST_GET_TEXT) continue;
            const auto text = m_texts.find(call.index);
            if (text == m_texts.end() || static_cast<int64_t>(text->second.size()) < call.value) continue;
            throw std::runtime_error("the text \"" + text->second + "\" given to " +
                                     PinLabel(m_pins.at(static_cast<size_t>(call.index)), static_cast<size_t>(call.index)) +
                                     " is " + std::to_string(text->second.size()) + " bytes long; the module reads at most " +
                                     std::to_string(call.value - 1));
        }
    }

    void Harvest(int32_t frames) {
        std::vector<float> interleaved(static_cast<size_t>(frames) * m_wav_outputs.size());
        for (int32_t pin : m_audio_outputs) {
            OutputStats& stats = m_stats[pin];
            const float* buffer = m_module->Buffer(pin);
            for (int32_t j = 0; j < frames; ++j) {
                const float x = buffer[j];
                if (!std::isfinite(x)) {
                    ++stats.non_finite;
                    continue;
                }
                stats.peak = std::max(stats.peak, static_cast<double>(std::fabs(x)));
                stats.sum_squares += static_cast<double>(x) * x;
            }
        }
        for (size_t o = 0; o < m_wav_outputs.size(); ++o) {
            const float* buffer = m_module->Buffer(m_wav_outputs[o]);
            for (int32_t j = 0; j < frames; ++j) interleaved[j * m_wav_outputs.size() + o] = buffer[j];
        }
        if (m_writer) m_writer->Write(interleaved.data(), frames);
        for (const HostCall& call : m_module->Calls()) {
            const bool known_pin = call.index >= 0 && call.index < static_cast<int32_t>(m_stats.size());
            if (call.opcode == HOST_OUTPUT_MIDI && known_pin) {
                m_stats[call.index].midi.push_back({static_cast<uint32_t>(call.ptr), call.value});
            } else if (call.opcode == HOST_OUTPUT_STATUS && known_pin) {
                ++m_stats[call.index].statuses;
                m_stats[call.index].last_status = call.value;
            } else if (call.opcode == HOST_SLEEP) {
                ++m_sleeps;
            }
        }
        m_module->ClearCalls();
    }

    // ---- the summary --------------------------------------------------

    double Rms(int32_t pin) const {
        return m_length > 0 ? std::sqrt(m_stats[pin].sum_squares / m_length) : 0.0;
    }

    void SummarizeAsText(std::ostream& out, int64_t unwritable) const {
        for (const std::string& warning : m_warnings) out << "warning: " << warning << "\n";
        out << "rendered " << m_rendered << " samples (" << std::fixed << std::setprecision(3)
            << static_cast<double>(m_rendered) / m_request.sample_rate << " s at " << m_request.sample_rate
            << " Hz, blocks of " << m_request.block_size << ")\n";
        for (int32_t pin : m_audio_outputs) {
            const OutputStats& s = m_stats[pin];
            out << "  audio " << PinLabel(m_pins[pin], pin) << ": peak " << std::setprecision(6) << s.peak << ", rms "
                << Rms(pin);
            if (s.non_finite > 0) out << ", " << s.non_finite << " samples not finite";
            out << "\n";
        }
        for (int32_t pin : OutputsOf(DT_MIDI))
            out << "  MIDI " << PinLabel(m_pins[pin], pin) << ": " << m_stats[pin].midi.size() << " messages\n";
        for (size_t p = 0; p < m_stats.size(); ++p)
            if (m_stats[p].statuses > 0)
                out << "  status of " << PinLabel(m_pins[p], p) << ": " << m_stats[p].statuses << " reports, last "
                    << StatusName(m_stats[p].last_status) << "\n";
        out << "  sleep requests: " << m_sleeps << "\n";
        if (m_writer && m_committed) {
            out << "wrote " << m_audio_file->Name() << " (" << m_wav_outputs.size() << " channels, one per audio output";
            if (m_writer->Container() == WavContainer::rf64) out << "; RF64, as the data passes what a RIFF header counts";
            out << ")\n";
        }
        if (m_midi_file && m_committed) {
            out << "wrote " << m_midi_file->Name() << " (" << OutputsOf(DT_MIDI).size() << " tracks, one per MIDI output)";
            if (unwritable > 0) out << "; " << unwritable << " messages have no Standard MIDI File form and were left out";
            out << "\n";
        }
    }

    void SummarizeAsJson(std::ostream& out, int64_t unwritable) const {
        nlohmann::json audio = nlohmann::json::array(), midi = nlohmann::json::array(), statuses = nlohmann::json::array();
        for (int32_t pin : m_audio_outputs)
            audio.push_back({{"pin", PinName(m_pins[pin])}, {"index", pin}, {"peak", m_stats[pin].peak},
                             {"rms", Rms(pin)}, {"non_finite", m_stats[pin].non_finite}});
        for (int32_t pin : OutputsOf(DT_MIDI))
            midi.push_back({{"pin", PinName(m_pins[pin])}, {"index", pin}, {"messages", m_stats[pin].midi.size()}});
        for (size_t p = 0; p < m_stats.size(); ++p)
            if (m_stats[p].statuses > 0)
                statuses.push_back({{"pin", PinName(m_pins[p])}, {"index", p}, {"reports", m_stats[p].statuses},
                                    {"last", StatusName(m_stats[p].last_status)}});
        nlohmann::json summary = {{"samples", m_rendered},
                                  {"seconds", static_cast<double>(m_rendered) / m_request.sample_rate},
                                  {"sample_rate", m_request.sample_rate},
                                  {"block_size", m_request.block_size},
                                  {"audio", audio},
                                  {"midi", midi},
                                  {"statuses", statuses},
                                  {"sleep_requests", m_sleeps},
                                  {"warnings", m_warnings}};
        if (m_writer && m_committed) {
            summary["audio_file"] = m_audio_file->Name();
            summary["audio_format"] = m_writer->Container() == WavContainer::rf64 ? "RF64" : "WAV";
        }
        if (m_midi_file && m_committed) {
            summary["midi_file"] = m_midi_file->Name();
            summary["midi_left_out"] = unwritable;
        }
        out << DumpReport(summary) << "\n";
    }

    // Empty when every output sample was finite, or that is not asked.
    std::string NonFiniteFailure() const {
        if (m_request.allow_non_finite) return std::string();
        for (int32_t pin : m_audio_outputs)
            if (m_stats[pin].non_finite > 0)
                return PinLabel(m_pins[pin], pin) + " gave " + std::to_string(m_stats[pin].non_finite) +
                       " samples that are not finite (NaN or infinite), so no output file was written; "
                       "--allow-non-finite accepts them";
        return std::string();
    }

    RenderRequest m_request;  // with the rate --rate auto found
    std::unique_ptr<ModuleInstance> m_module;
    int64_t m_length = 0;
    int64_t m_rendered = 0;
    bool m_committed = false;  // the output files are in place
    std::vector<TBPinInfo> m_pins;
    std::map<int32_t, AudioFeed> m_audio;
    std::vector<int32_t> m_connected;
    std::vector<TimedEvent> m_events;
    std::map<int32_t, std::string> m_texts;
    std::vector<int32_t> m_audio_outputs;
    std::vector<int32_t> m_wav_outputs;
    std::vector<std::string> m_input_files;  // no output may be one of them
    std::unique_ptr<OutputFile> m_audio_file;
    std::unique_ptr<WavStream> m_writer;
    std::unique_ptr<OutputFile> m_midi_file;
    std::vector<OutputStats> m_stats;
    std::vector<std::string> m_warnings;
    int64_t m_sleeps = 0;
};

}  // namespace

namespace {

// "1:30" (minutes and seconds) or "1:02:03.5" (hours, minutes, seconds);
// only the seconds take a fraction, and a part after the first is below 60.
bool ParseClockTime(const std::string& text, double* seconds) {
    std::vector<std::string> parts;
    for (size_t start = 0;;) {
        const size_t colon = text.find(':', start);
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (parts.size() < 2 || parts.size() > 3) return false;
    double total = 0.0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const char* digits = i + 1 == parts.size() ? "0123456789." : "0123456789";
        double value = 0.0;
        if (parts[i].empty() || parts[i].find_first_not_of(digits) != std::string::npos ||
            !tbhost::ParseNumber(parts[i], &value) || (i > 0 && value >= 60.0))
            return false;
        total = total * 60.0 + value;
    }
    *seconds = total;
    return true;
}

}  // namespace

int64_t ParseTime(const std::string& text, int32_t sample_rate) {
    // Far beyond the 32-bit clock at every rate the tool accepts, so that
    // such a length is refused for what it is, and inside 64 bits.
    const double kLongestSeconds = 1e12;
    const std::string bad = "time \"" + text + "\" does not parse; give seconds (2s, 1m30s, 1h, 1:30, 1:02:03), "
                            "milliseconds (250ms) or a count of samples (a bare number)";
    if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
        if (text.size() > 18) throw std::runtime_error(bad);
        return std::stoll(text);
    }
    double clock_seconds = 0.0;
    if (text.find(':') != std::string::npos) {
        if (!ParseClockTime(text, &clock_seconds) || clock_seconds > kLongestSeconds) throw std::runtime_error(bad);
        return std::llround(clock_seconds * sample_rate);
    }
    // Parts such as "1h", "30m", "2.5s" and "250ms", largest unit first.
    const struct {
        const char* suffix;
        double seconds;
    } units[] = {{"h", 3600.0}, {"ms", 0.001}, {"m", 60.0}, {"s", 1.0}};
    double seconds = 0.0;
    size_t at = 0;
    double last_unit = 1e9;
    while (at < text.size()) {
        const size_t number_end = text.find_first_not_of("0123456789.", at);
        if (number_end == at || number_end == std::string::npos) throw std::runtime_error(bad);
        double number = 0.0;
        if (!tbhost::ParseNumber(text.substr(at, number_end - at), &number)) throw std::runtime_error(bad);
        bool matched = false;
        for (const auto& unit : units) {
            const size_t n = std::strlen(unit.suffix);
            if (text.compare(number_end, n, unit.suffix) != 0) continue;
            if (unit.seconds >= last_unit) throw std::runtime_error(bad);
            seconds += number * unit.seconds;
            last_unit = unit.seconds;
            at = number_end + n;
            matched = true;
            break;
        }
        if (!matched) throw std::runtime_error(bad);
    }
    if (text.empty() || seconds > kLongestSeconds) throw std::runtime_error(bad);
    return std::llround(seconds * sample_rate);
}

void Render(const RenderRequest& request, std::ostream& summary, std::ostream& progress_out) {
    Renderer(request).Run(summary, progress_out);
}

}  // namespace tbtool
