// tbhost run as a user runs it: a subprocess on the built libraries.
#include "host/ModuleLibrary.h"
#include "host/tool/MediaFiles.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <sys/wait.h>

namespace {

// One run of the tool: its exit code and the combined text that the tests search.
struct Result {
    int exit_code;
    std::string output;  // stdout and stderr
};

// Paths are joined by plain concatenation, so this directory ends in a separator. The tool, the
// module libraries, testdata and scratch all sit there, beside the test binary.
std::string Dir() {
    return tbhost::ExecutableDirectory();
}

// A module name becomes a library path: "thresher" becomes Dir() + "thresher.so".
std::string Lib(const std::string& module) {
    return Dir() + module + ".so";
}

// Wraps the text in single quotes, inside which the shell expands nothing. An embedded quote
// closes the quoting, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs tbhost through the shell with each argument quoted, so paths and pin names that hold
// spaces, such as "MIDI In=...", stay one argument each.
Result Tbhost(const std::vector<std::string>& args) {
    std::string command = Quote(Dir() + "tbhost");
    for (const std::string& arg : args) command += " " + Quote(arg);
    // 2>&1 sends stderr into the same pipe, so error messages land in output along with the rest.
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    Result result{-1, std::string()};
    char chunk[4096];
    // Reads in 4 KiB pieces until end of file, which comes when the tool closes its output.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe)) > 0;) result.output.append(chunk, n);
    const int status = pclose(pipe);
    // A run ended by a signal has no exit status and is reported as -1, which no case expects, so
    // a crash of the tool fails the test.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Creates the scratch folder on every call, so a test can write there without setup; later runs
// overwrite the same file names.
std::string Scratch(const std::string& name) {
    std::filesystem::create_directories(Dir() + "scratch");
    return Dir() + "scratch/" + name;
}

// Reads a whole sound file and splits its interleaved frames into one vector per channel. If the
// file fails to open, it records a test failure and returns no channels.
std::vector<std::vector<float>> ReadChannels(const std::string& path) {
    SF_INFO info = SF_INFO();
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(nullptr, file) << path;
    if (file == nullptr) return {};
    std::vector<float> interleaved(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<std::vector<float>> channels(info.channels);
    // Sample i belongs to channel i % channels: with 3 channels, samples 0, 3 and 6 go to channel
    // 0, and sample 4 goes to channel 1.
    for (size_t i = 0; i < interleaved.size(); ++i) channels[i % info.channels].push_back(interleaved[i]);
    return channels;
}

// Each library's file name, the name the tool must report for it, and its pin count, which the
// JSON pin list must match.
const struct {
    const char* module;
    const char* name;
    size_t pins;
} kModules[] = {{"hushlatch", "Hushlatch", 5}, {"thresher", "JNX Floorcut", 3}, {"sievo", "TZ_Sievo+", 9},
                {"fanrout", "Fanrout", 4},     {"reelix", "TZ_Reelix2", 14}};

}  // namespace

TEST(Tool, DescribesEveryModuleAsTextAndJson) {
    for (const auto& m : kModules) {
        const Result text = Tbhost({"describe", Lib(m.module)});
        EXPECT_EQ(0, text.exit_code) << text.output;
        // The padding after "Name:" is part of the text layout that describe prints.
        EXPECT_NE(std::string::npos, text.output.find(std::string("Name:       ") + m.name)) << text.output;
        const Result json = Tbhost({"describe", "--json", Lib(m.module)});
        ASSERT_EQ(0, json.exit_code) << json.output;
        const nlohmann::json parsed = nlohmann::json::parse(json.output);
        EXPECT_EQ(m.name, parsed["name"]);
        ASSERT_EQ(m.pins, parsed["pins"].size()) << m.module;
        // Every pin named in the JSON must also appear in the text form, so both forms list the
        // same pins.
        for (const auto& pin : parsed["pins"])
            EXPECT_NE(std::string::npos, text.output.find(pin["name"].get<std::string>())) << m.module;
    }
    const nlohmann::json sievo = nlohmann::json::parse(Tbhost({"describe", "--json", Lib("sievo")}).output);
    EXPECT_EQ("Note On", sievo["pins"][1]["items"][2]["label"]);
    EXPECT_EQ(144, sievo["pins"][1]["items"][2]["value"]);
    EXPECT_EQ(127, sievo["pins"][5]["range"]["high"]);
    const nlohmann::json reelix = nlohmann::json::parse(Tbhost({"describe", "--json", Lib("reelix")}).output);
    EXPECT_EQ("factory", reelix["revision"]);
    EXPECT_EQ(2080, reelix["flags"]);
    EXPECT_EQ("morvane Reelix2 module ", reelix["id"]);
}

TEST(Tool, ValidatesEveryModuleAndRefusesBrokenOnes) {
    for (const auto& m : kModules) {
        const Result result = Tbhost({"validate", "--blocks", "100", Lib(m.module)});
        EXPECT_EQ(0, result.exit_code) << result.output;
        // A module passes when the tool exits 0, its summary reports no failed checks, and no line
        // says FAIL.
        EXPECT_NE(std::string::npos, result.output.find(" checks, 0 failed")) << result.output;
        EXPECT_EQ(std::string::npos, result.output.find("FAIL")) << result.output;
    }
    // A broken library makes validate exit 1, which is kept apart from exit 2 for bad usage.
    const Result magic = Tbhost({"validate", Lib("tbbroken_magic")});
    EXPECT_EQ(1, magic.exit_code);
    EXPECT_NE(std::string::npos, magic.output.find("FAIL record as the interface fixes it:  magic is 0x7b505442"))
        << magic.output;
    const Result no_entry = Tbhost({"validate", Lib("tbbroken_noentry")});
    EXPECT_EQ(1, no_entry.exit_code);
    EXPECT_NE(std::string::npos, no_entry.output.find("exports no module entry")) << no_entry.output;
}

TEST(Tool, ErrorsAreClearAndNeverCrash) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"describe", Dir() + "no_such_module.so"}, 1, "cannot load"},
        {{"describe", Lib("tbbroken_noentry")}, 1, "exports no module entry"},
        {{"render", Lib("thresher"), "--set", "Volume=1"}, 1, "no input pin named \"Volume\""},
        {{"render", Lib("thresher"), "--set", "Input=loud"}, 1, "does not parse"},
        {{"render", Lib("hushlatch"), "--set", "Mode=sometimes"}, 1, "one of latch=0,delaylatch=1,onesample=2"},
        {{"render", Lib("thresher"), "--audio", "Input=" + Dir() + "nothing.wav"}, 1, "cannot read audio file"},
        {{"render", Lib("sievo"), "--midi", "MIDI In=" + Dir() + "nothing.mid"}, 1, "cannot read MIDI file"},
        {{"render", Lib("sievo"), "--midi", "Status=" + Dir() + "nothing.mid"}, 1, "is no MIDI input"},
        {{"render", Lib("thresher"), "--length", "forever"}, 1, "does not parse"},
        {{"render", Lib("thresher"), "--step", "Input=1V"}, 1, "PIN=VALUE@TIME"},
        {{"render", Lib("thresher"), "--block", "0"}, 1, "block size"},
        {{}, 2, "subcommand"},
        {{"describe"}, 2, "LIB"},
    };
    // Exit 1 marks input the tool refuses; exit 2 marks a call that is missing its subcommand or
    // library.
    for (const auto& c : cases) {
        const Result result = Tbhost(c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
    }
}

TEST(Tool, RendersTheThresholdRuleIntoAWavFile) {
    const std::string out = Scratch("thresher.wav");
    // The constant input of 5V is raw 0.5, which is above the threshold of raw 0.25, so every
    // sample passes through as 0.5 and the tool reports that peak.
    const Result constant = Tbhost({"render", Lib("thresher"), "--length", "1000", "--set", "Input=5V", "--set",
                                    "Threshold=raw:0.25", "-o", out});
    ASSERT_EQ(0, constant.exit_code) << constant.output;
    EXPECT_NE(std::string::npos, constant.output.find("peak 0.5")) << constant.output;
    const auto channels = ReadChannels(out);
    ASSERT_EQ(1u, channels.size());
    ASSERT_EQ(1000u, channels[0].size());
    for (float v : channels[0]) ASSERT_EQ(0.5f, v);

    const std::string tone = Dir() + "testdata/tone_mono_48000.wav";
    // 0.25 s at 48000 samples a second is 12000 samples. 1V is raw 0.1, so the output keeps each
    // input sample above 0.1 and is 0 everywhere else.
    const Result audio = Tbhost({"render", Lib("thresher"), "--length", "0.25s", "--audio", "Input=" + tone,
                                 "--set", "Threshold=1V", "-o", out});
    ASSERT_EQ(0, audio.exit_code) << audio.output;
    const std::vector<float> input = ReadChannels(tone)[0];
    const std::vector<float> output = ReadChannels(out)[0];
    ASSERT_EQ(12000u, output.size());
    for (size_t k = 0; k < output.size(); ++k) ASSERT_EQ(input[k] > 0.1f ? input[k] : 0.0f, output[k]) << k;
}

TEST(Tool, RendersTheGateHoldAtTheStepSample) {
    const std::string out = Scratch("hushlatch.wav");
    // --block 64 puts sample 100 inside the second block (64 to 127), so the step has to land in
    // the middle of a block. In onesample mode the gate replaces only sample 100 with the kill
    // value, -2V or raw -0.2, and every other sample keeps in's 0.75.
    const Result result = Tbhost({"render", Lib("hushlatch"), "--length", "300", "--block", "64", "--set",
                                  "in=raw:0.75", "--set", "Mode=onesample", "--set", "Kill value=-2V", "--step",
                                  "gate=5V@100", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const std::vector<float> output = ReadChannels(out)[0];
    ASSERT_EQ(300u, output.size());
    for (size_t k = 0; k < output.size(); ++k) ASSERT_EQ(k == 100 ? -0.2f : 0.75f, output[k]) << k;
}

TEST(Tool, RendersMidiThroughTheFilterAndTheSwitch) {
    const std::string in = Scratch("in.mid");
    // Four timed messages, at 0, 10, 20 and 30 ms, go into one file; the test expects the writer
    // to return 1.
    ASSERT_EQ(1, tbtool::WriteMidiFile(in, {{{0.0, 0x643C90}, {0.01, 0x643C95}, {0.02, 0x003C85}, {0.03, 0xF8}}}));
    const std::string filtered = Scratch("filtered.mid");
    // With Channel Min=2, two of the four messages pass, the ones at 0.01 and 0.02 s, and each
    // keeps its time to within a millisecond.
    const Result sievo = Tbhost({"render", Lib("sievo"), "--length", "0.1s", "--midi", "MIDI In=" + in, "--set",
                                 "Channel Min=2", "--midi-output", filtered});
    ASSERT_EQ(0, sievo.exit_code) << sievo.output;
    EXPECT_NE(std::string::npos, sievo.output.find("2 messages")) << sievo.output;
    const std::vector<tbtool::TimedMidi> passed = tbtool::ReadMidiFile(filtered);
    ASSERT_EQ(2u, passed.size());
    EXPECT_EQ(0x643C95, passed[0].word);
    EXPECT_NEAR(0.01, passed[0].seconds, 1e-3);
    EXPECT_EQ(0x003C85, passed[1].word);
    EXPECT_NEAR(0.02, passed[1].seconds, 1e-3);

    const std::string routed = Scratch("routed.mid");
    // The same input, sent through the switch with Select=2, leaves 3 messages on the pin named
    // "spare", pin 3, as the summary line reports.
    const Result fanrout = Tbhost({"render", Lib("fanrout"), "--length", "0.1s", "--midi", "MIDI In=" + in, "--set",
                                   "Select=2", "--midi-output", routed});
    ASSERT_EQ(0, fanrout.exit_code) << fanrout.output;
    EXPECT_NE(std::string::npos, fanrout.output.find("\"spare\" (pin 3): 3 messages")) << fanrout.output;
}

TEST(Tool, RendersTheWavPlayer) {
    const std::string out = Scratch("reelix.wav");
    const std::string file = Dir() + "testdata/ramp_mono_48000.wav";
    const Result result = Tbhost({"render", Lib("reelix"), "--rate", "48000", "--length", "2000", "--set",
                                  "Wave File in=" + file, "--set", "Gate=5V", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const auto channels = ReadChannels(out);
    // The WAV holds one channel per audio output, three here; only channel 0 is compared with the
    // ramp.
    ASSERT_EQ(3u, channels.size());
    const std::vector<float> frames = ReadChannels(file)[0];
    // The gate's Changed event selects the mode function at sample 0; the
    // output trails the position by one frame.
    for (size_t k = 2; k < 2000; ++k) ASSERT_EQ(frames[k - 1], channels[0][k]) << k;
    // The run summary also reports the module's sleep requests.
    EXPECT_NE(std::string::npos, result.output.find("sleep requests")) << result.output;
}
