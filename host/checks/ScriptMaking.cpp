/*
 * Builds a Script from a module's pin list and a seed. Each input pin gets an audio signal, a list
 * of timed events, or both, and file-name text pins get WAV files written to a scratch directory,
 * some of them malformed. Every draw comes from one ScriptRandom in pin order, so the same pins,
 * seed and shape give the same script, and adding or moving any draw changes all later ones.
 * Events are finally sorted by sample, and the Script's destructor removes the files it wrote.
 */
#include "host/checks/PcmWav.h"
#include "host/checks/ScriptRandom.h"
#include "host/checks/ScriptedRun.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#ifdef _WIN32
#include <process.h>
#define TB_PROCESS_ID _getpid
#else
#include <unistd.h>
#define TB_PROCESS_ID getpid
#endif

namespace tbhost {

namespace {

// Levels that matter to the modules (0, full scale, half, a small negative)
// besides arbitrary ones.
float LevelOf(ScriptRandom& random) {
    // Below(6) gives 0..5, so each fixed level comes up one time in six and the uniform draw two
    // times in six.
    switch (random.Below(6)) {
    case 0: return 0.0f;
    case 1: return 1.0f;
    case 2: return 0.5f;
    case 3: return -0.25f;
    default: return random.Uniform(-1.5f, 1.5f);
    }
}

// Constant, steps, 0/1 pulses, noise or a ramp.
std::vector<float> MakeSignal(ScriptRandom& random, int32_t length) {
    std::vector<float> signal(static_cast<size_t>(length));
    const int32_t kind = random.Below(5);
    // Each sample changes with chance 1 in mean_run, so steps and pulse flips come about every
    // mean_run samples.
    const int32_t mean_run = random.Between(1, 800);
    // Noise and the ramp overwrite this start level at once, but it is still drawn for them, which
    // keeps the number of draws independent of the value.
    float level = kind == 2 ? 0.0f : LevelOf(random);
    for (int32_t i = 0; i < length; ++i) {
        if (kind == 1 && random.Below(mean_run) == 0) level = LevelOf(random);
        if (kind == 2 && random.Below(mean_run) == 0) level = level == 0.0f ? 1.0f : 0.0f;
        if (kind == 3) level = random.Uniform(-1.2f, 1.2f);
        // The ramp runs from 0 to (length-1)/length, e.g. 0, 0.25, 0.5, 0.75 for a length of 4.
        if (kind == 4) level = static_cast<float>(i) / static_cast<float>(length);
        signal[static_cast<size_t>(i)] = level;
    }
    return signal;
}

std::vector<int32_t> EnumValues(const TBPinInfo& pin) {
    EnumDomain domain;
    std::string error;
    std::vector<int32_t> values;
    // A pin without enum text, or with text that does not parse, gets the values 0 and 1.
    if (pin.datatype_extra == nullptr || !ParseEnumText(pin.datatype_extra, &domain, &error)) return {0, 1};
    if (domain.is_range) {
        // A range is listed value by value and capped at 4096 values.
        for (int32_t v = domain.low; v <= domain.high && values.size() < 4096; ++v) values.push_back(v);
    } else {
        for (const EnumItem& item : domain.items) values.push_back(item.value);
    }
    // An empty item list falls back to 0, so callers can always index a value.
    if (values.empty()) values.push_back(0);
    return values;
}

// Float pin events carry the float's bit pattern in an int32.
int32_t FloatValueBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// A 16-bit PCM file, now and then with a data chunk that declares more than
// the file holds or cut short anywhere, the header included.
std::string WavBytes(ScriptRandom& random) {
    const uint32_t channels = static_cast<uint32_t>(random.Between(1, 2));
    const uint32_t rates[] = {8000, 22050, 44100, 48000};
    const uint32_t rate = rates[random.Below(4)];
    // One file in ten holds 0 to 2 frames.
    const uint32_t frames = static_cast<uint32_t>(random.Chance(10) ? random.Below(3) : random.Between(3, 5000));
    const uint32_t data_size = frames * channels * 2;
    const int32_t fault = random.Below(10);
    // Faults 6 and 7 make the data chunk declare more than follows: 0x7FFFFFF0 bytes, or three
    // times the data plus 2. Faults 8 and 9 cut the file below, and faults 0 to 5 leave it whole.
    const uint32_t declared = fault == 6 ? 0x7FFFFFF0u : fault == 7 ? data_size * 3 + 2 : data_size;
    std::string bytes = PcmWavHeader(channels, rate, data_size, declared);
    float phase = 0.0f;
    const float step = random.Uniform(0.001f, 0.3f);
    for (uint32_t i = 0; i < frames * channels; ++i) {
        phase += step;
        const int32_t sample =
            random.Chance(5) ? static_cast<int16_t>(random.Bits()) : static_cast<int32_t>(30000.0f * std::sin(phase));
        PutLittleEndian(bytes, static_cast<uint32_t>(sample), 2);
    }
    if (fault >= 8) {
        // The file is cut after the 44-byte header, 2 bytes into the first sample, or at a random
        // point, possibly inside the header. The min keeps a cut at 46 from growing a file that is
        // shorter than that.
        const size_t cuts[] = {44, 46, static_cast<size_t>(random.Below(static_cast<int32_t>(bytes.size())))};
        bytes.resize(std::min(bytes.size(), cuts[random.Below(3)]));
    }
    return bytes;
}

std::string ScriptDirectory(const ScriptShape& shape) {
    // A directory given in the shape is used first; otherwise a per-process directory goes under
    // the temporary directory, or under the working directory when there is none.
    if (!shape.file_directory.empty()) return shape.file_directory;
    std::error_code error;
    std::filesystem::path directory = std::filesystem::temp_directory_path(error);
    if (error) directory = ".";
    return (directory / ("tbscript_" + std::to_string(TB_PROCESS_ID()))).string();
}

std::string WriteWav(ScriptRandom& random, const ScriptShape& shape, uint32_t seed, size_t number) {
    const std::string directory = ScriptDirectory(shape);
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    // The name carries the seed and the number of files the script already lists.
    const std::string path =
        (std::filesystem::path(directory) / ("seed" + std::to_string(seed) + "_" + std::to_string(number) + ".wav"))
            .string();
    const std::string bytes = WavBytes(random);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

int32_t MidiMessage(ScriptRandom& random) {
    // The low byte is a status of 0x80..0xFF, the next two bytes hold data of 0..127, and one
    // message in ten gets random bits in its top byte.
    const uint32_t status = 0x80u + static_cast<uint32_t>(random.Below(0x80));
    const uint32_t data1 = static_cast<uint32_t>(random.Below(128));
    const uint32_t data2 = static_cast<uint32_t>(random.Below(128));
    const uint32_t high = random.Chance(10) ? random.Bits() & 0xFF000000u : 0u;
    return static_cast<int32_t>(status | data1 << 8 | data2 << 16 | high);
}

// The events of one input or parameter pin: a first value at the start,
// then a few changes at random samples.
void AddPinEvents(ScriptRandom& random, const TBPinInfo& pin, int32_t index, Script* script) {
    const int32_t length = script->shape.length;
    // 0 to 4 events follow the first one.
    const int32_t later = random.Below(5);
    switch (pin.datatype) {
    case DT_AUDIO:
        // The first audio event says Streaming 70% of the time and Changed otherwise; later ones
        // carry a random param1 of 0, 1 or 2.
        script->events.push_back({0, EVENT_PIN, index, random.Chance(70) ? Streaming : Changed, 0, {}});
        for (int32_t k = 0; k < later; ++k)
            script->events.push_back({random.Below(length), EVENT_PIN, index, random.Below(3), 0, {}});
        break;
    case DT_ENUM: {
        const std::vector<int32_t> values = EnumValues(pin);
        // The loop runs later + 1 times, and only its first value is placed at sample 0.
        for (int32_t k = 0; k <= later; ++k) {
            const int32_t value = values[static_cast<size_t>(random.Below(static_cast<int32_t>(values.size())))];
            script->events.push_back({k == 0 ? 0 : random.Below(length), EVENT_PIN, index, Changed, value, {}});
        }
        break;
    }
    case DT_BOOL:
    case DT_FLOAT:
        for (int32_t k = 0; k <= later; ++k) {
            // A bool is 0 half the time, otherwise a single bit from 1 to 256.
            const int32_t value = pin.datatype == DT_BOOL ? (random.Chance(50) ? 0 : 1 << random.Below(9))
                                                          : FloatValueBits(LevelOf(random));
            script->events.push_back({k == 0 ? 0 : random.Below(length), EVENT_PIN, index, Changed, value, {}});
        }
        break;
    case DT_TEXT: {
        // A host answers a text question with the text it holds now, so two
        // changes of one text pin lie more than a block apart: no block of
        // any split holds both.
        const bool file = (pin.flags & PIN_FLAG_FILE_NAME) != 0;
        // The second change is drawn from block_size+1..length-1, which needs length of at least
        // block_size + 2.
        const int32_t changes = random.Chance(30) && length > script->shape.block_size + 1 ? 2 : 1;
        for (int32_t k = 0; k < changes; ++k) {
            std::string text = "text " + std::to_string(random.Below(1000));
            if (file)
                text = random.Chance(5) ? ScriptDirectory(script->shape) + "/missing.wav"
                                        : WriteWav(random, script->shape, script->seed, script->files.size());
            // Only written files go into script->files for removal; the missing path is told apart
            // by its name.
            if (file && text.find("missing") == std::string::npos) script->files.push_back(text);
            const int32_t at = k == 0 ? 0 : random.Between(script->shape.block_size + 1, length - 1);
            script->events.push_back({at, EVENT_PIN, index, Changed, 0, text});
        }
        break;
    }
    case DT_MIDI: {
        const int32_t messages = random.Below(60);
        for (int32_t k = 0; k < messages; ++k)
            script->events.push_back({random.Below(length), EVENT_MIDI, index, MidiMessage(random), 0, {}});
        break;
    }
    default: break;
    }
}

}  // namespace

Script::~Script() {
    // Results of std::remove are not checked, so a file that is already gone is passed over.
    for (const std::string& file : files) std::remove(file.c_str());
}

void MakeScript(const std::vector<TBPinInfo>& pins, uint32_t seed, const ScriptShape& shape, Script* script) {
    ScriptRandom random(seed);
    script->seed = seed;
    script->shape = shape;
    // The block size is clamped to 1..kBufferCapacity, the length to at least 2.
    script->shape.block_size = std::max(1, std::min(shape.block_size, HostedModule::kBufferCapacity));
    script->shape.length = std::max(2, shape.length);
    const float rates[] = {44100.0f, 48000.0f, 22050.0f};
    // The rate is drawn even when the shape fixes one, so a fixed rate does not shift the draws
    // that follow.
    const float drawn_rate = rates[random.Below(3)];
    script->sample_rate = shape.sample_rate > 0.0f ? shape.sample_rate : drawn_rate;
    // Pins that get no signal keep an empty vector, which RenderScript reads as nothing to copy.
    script->inputs.assign(pins.size(), {});
    for (size_t index = 0; index < pins.size(); ++index) {
        const TBPinInfo& pin = pins[index];
        if (IsOutputPin(pin)) continue;
        if (IsAudioInput(pin)) script->inputs[index] = MakeSignal(random, script->shape.length);
        AddPinEvents(random, pin, static_cast<int32_t>(index), script);
    }
    // The stable sort keeps events of the same sample in drawing order, the order RenderScript
    // queues them in.
    std::stable_sort(script->events.begin(), script->events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.at < b.at; });
}

}  // namespace tbhost
