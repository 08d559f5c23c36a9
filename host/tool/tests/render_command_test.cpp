// tbhost render, run as a user runs it: a subprocess on the built libraries.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

namespace {

using tooltest::Dir;
using tooltest::Lib;
using tooltest::ReadChannels;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;
using tooltest::WriteBytes;
using tooltest::WriteMidiFile;

}  // namespace

TEST(Tool, RendersTheThresholdRuleIntoAWavFile) {
    const std::string out = Scratch("thresher.wav");
    const Result constant = Tbhost(
        {"render", Lib("thresher"), "--length", "1000", "--set", "Input=5V", "--set", "Threshold=raw:0.25", "-o", out});
    ASSERT_EQ(0, constant.exit_code) << constant.output;
    EXPECT_NE(std::string::npos, constant.output.find("peak 0.5")) << constant.output;
    const auto channels = ReadChannels(out);
    ASSERT_EQ(1u, channels.size());
    ASSERT_EQ(1000u, channels[0].size());
    for (float v : channels[0]) ASSERT_EQ(0.5f, v);

    // At the default rate, 0.25 s is 48000 × 0.25 = 12000 samples.
    const std::string tone = Dir() + "testdata/tone_mono_48000.wav";
    const Result audio = Tbhost({"render", Lib("thresher"), "--length", "0.25s", "--audio", "Input=" + tone, "--set",
                                 "Threshold=1V", "-o", out});
    ASSERT_EQ(0, audio.exit_code) << audio.output;
    const std::vector<float> input = ReadChannels(tone)[0];
    const std::vector<float> output = ReadChannels(out)[0];
    ASSERT_EQ(12000u, output.size());
    // Threshold 1 V is 0.1 raw. Each output sample is its input sample where that exceeds 0.1, and
    // zero otherwise.
    for (size_t k = 0; k < output.size(); ++k) ASSERT_EQ(input[k] > 0.1f ? input[k] : 0.0f, output[k]) << k;
}

TEST(Tool, RendersTheGateHoldAtTheStepSample) {
    const std::string out = Scratch("hushlatch.wav");
    const Result result =
        Tbhost({"render", Lib("hushlatch"), "--length", "300", "--block", "64", "--set", "in=raw:0.75", "--set",
                "Mode=onesample", "--set", "Kill value=-2V", "--step", "gate=5V@100", "--connect", "gate", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const std::vector<float> output = ReadChannels(out)[0];
    ASSERT_EQ(300u, output.size());
    // In one-sample mode only the step's sample takes the kill value: -2 V is -0.2. Every other
    // sample passes "in" at 0.75.
    for (size_t k = 0; k < output.size(); ++k) ASSERT_EQ(k == 100 ? -0.2f : 0.75f, output[k]) << k;
}

TEST(Tool, RendersMidiThroughTheFilterAndTheSwitch) {
    const std::string in = Scratch("in.mid");
    // This is one track of five messages timed in samples at 48000 Hz.
    WriteMidiFile(in, {{{0, 0x643C90}, {480, 0x643C95}, {960, 0x003C85}, {961, 0x643C91}, {970, 0xF8}}}, 48000);
    const std::string filtered = Scratch("filtered.mid");
    // A length of 0.1 s is 4800 samples, so every message, the last at 970, lies inside the
    // render.
    const Result sievo = Tbhost({"render", Lib("sievo"), "--length", "0.1s", "--midi", "MIDI In=" + in, "--set",
                                 "Channel Min=3", "--midi-output", filtered});
    ASSERT_EQ(0, sievo.exit_code) << sievo.output;
    EXPECT_NE(std::string::npos, sievo.output.find("3 messages")) << sievo.output;
    const std::vector<tbtool::TimedMidi> passed = tbtool::ReadMidiFile(filtered, 48000).messages;
    ASSERT_EQ(3u, passed.size());
    EXPECT_EQ(0x643C95, passed[0].word);
    EXPECT_EQ(480, passed[0].sample);
    EXPECT_EQ(0x003C85, passed[1].word);
    EXPECT_EQ(960, passed[1].sample);
    // What passed keeps its words and its sample times exactly.
    EXPECT_EQ(0xF8, passed[2].word);  // system messages always pass
    EXPECT_EQ(970, passed[2].sample);

    const std::string routed = Scratch("routed.mid");
    // With Select=2, the summary reports all five input messages on "spare", pin 3.
    const Result fanrout = Tbhost({"render", Lib("fanrout"), "--length", "0.1s", "--midi", "MIDI In=" + in, "--set",
                                   "Select=2", "--midi-output", routed});
    ASSERT_EQ(0, fanrout.exit_code) << fanrout.output;
    EXPECT_NE(std::string::npos, fanrout.output.find("\"spare\" (pin 3): 5 messages")) << fanrout.output;
}

// A file as real ones are: a system exclusive message, and running status
// resumed after a meta event. Both are said, and counted in the summary.
TEST(Tool, RendersAMidiFileWithSystemExclusiveAndResumedRunningStatus) {
    const std::string in = Scratch("real.mid");
    const unsigned char bytes[] = {'M',  'T', 'h', 'd', 0,  0,   0, 6,    0, 0,    0,  1,    0x01, 0xE0,
                                   'M',  'T', 'r', 'k', 0,  0,   0, 20,   0, 0x90, 60, 100,  0,    0xFF,
                                   0x01, 1,   'x', 0,   62, 100, 0, 0xF0, 1, 0xF7, 0,  0xFF, 0x2F, 0};
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
    // --json puts the summary on `out`, which is parsed on its own, apart from `output`.
    const Result result = Tbhost({"render", Lib("sievo"), "--length", "100", "--midi", "MIDI In=" + in, "--json"});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const nlohmann::json summary = nlohmann::json::parse(result.out);
    // One input message is counted as left out, and the warnings name both features of the file.
    EXPECT_EQ(1, summary["midi_input_left_out"]) << result.out;
    const std::string warnings = summary["warnings"].dump();
    EXPECT_NE(std::string::npos, warnings.find("1 system exclusive messages left out")) << warnings;
    EXPECT_NE(std::string::npos, warnings.find("1 events repeat a channel status across a meta")) << warnings;
}

TEST(Tool, RendersTheWavPlayer) {
    const std::string out = Scratch("reelix.wav");
    const std::string file = Dir() + "testdata/ramp_mono_48000.wav";
    // The rate is given, 48000 Hz, to match the file's.
    const Result result = Tbhost({"render", Lib("reelix"), "--rate", "48000", "--length", "2000", "--set",
                                  "Wave File in=" + file, "--set", "Gate=5V", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const auto channels = ReadChannels(out);
    // The player writes three channels.
    ASSERT_EQ(3u, channels.size());
    const std::vector<float> frames = ReadChannels(file)[0];
    // The gate's Changed event selects the mode function at sample 0; the
    // output trails the position by one frame.
    for (size_t k = 2; k < 2000; ++k) ASSERT_EQ(frames[k - 1], channels[0][k]) << k;
    // The summary reports the module's sleep requests.
    EXPECT_NE(std::string::npos, result.output.find("sleep requests")) << result.output;
}

TEST(Tool, AConstantIsTheLevelOfAnUnconnectedInput) {
    // "gate" unconnected: "in" serves as the gate, so latch mode outputs the
    // kill value throughout; a cable on "gate" (closed at its default) lets
    // "in" through.
    const std::string out = Scratch("connection.wav");
    const struct {
        std::vector<std::string> extra;
        float expected;
    } cases[] = {{{}, 0.0f}, {{"--connect", "gate"}, 0.8f}};
    for (const auto& c : cases) {
        // Both cases write the same file. Each run's output is read back before the next run
        // overwrites it.
        std::vector<std::string> args = {"render", Lib("hushlatch"), "--length", "100",
                                         "--set",  "in=raw:0.8",     "-o",       out};
        // Each case's extra arguments follow the shared ones.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result result = Tbhost(args);
        ASSERT_EQ(0, result.exit_code) << result.output;
        const std::vector<float> output = ReadChannels(out)[0];
        ASSERT_EQ(100u, output.size());
        for (float v : output) ASSERT_EQ(c.expected, v);
    }
}

TEST(Tool, ADefaultHoldsUntilTheFirstStep) {
    // "in" defaults to 1 volt; a cable on "gate" keeps the gate closed.
    const std::string out = Scratch("default_then_step.wav");
    const Result result = Tbhost({"render", Lib("hushlatch"), "--length", "200", "--block", "64", "--step", "in=5V@100",
                                  "--connect", "gate", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const std::vector<float> output = ReadChannels(out)[0];
    ASSERT_EQ(200u, output.size());
    // The default of 1 V is 0.1 raw and the step of 5 V is 0.5. The change comes at exactly sample
    // 100, inside the block that spans 64 to 127.
    for (size_t k = 0; k < output.size(); ++k) ASSERT_EQ(k < 100 ? 0.1f : 0.5f, output[k]) << k;
}

TEST(Tool, AnEnumerationDefaultIsItsValue) {
    // The filter's "Channel Min" default "1" is the value 1: a message on the
    // first channel (nibble 0) is dropped unless the label "1" is chosen.
    const std::string in = Scratch("channels.mid");
    // There are two messages, at samples 10 and 20, one per case to be dropped or kept.
    WriteMidiFile(in, {{{10, 0x643C90}, {20, 0x643C91}}}, 48000);
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } cases[] = {{{}, "1 messages"},
                 {{"--set", "Channel Min=1"}, "2 messages"},
                 {{"--set", "Channel Min=value:1"}, "1 messages"},
                 {{"--set", "Channel Max=value:0", "--set", "Channel Min=1"}, "1 messages"},
                 {{"--set", "Channel Max=value:16", "--set", "Channel Min=1"}, "2 messages"}};
    for (const auto& c : cases) {
        std::vector<std::string> args = {"render", Lib("sievo"), "--length", "100", "--midi", "MIDI In=" + in};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result result = Tbhost(args);
        ASSERT_EQ(0, result.exit_code) << result.output;
        // Each case is judged by the count the summary gives for "MIDI Out", pin 8.
        EXPECT_NE(std::string::npos, result.output.find(std::string("\"MIDI Out\" (pin 8): ") + c.says))
            << result.output;
    }
}

TEST(Tool, ATextStepTakesEffectAtItsSample) {
    // The player loads the file at the step, in the middle of a block: its
    // output is the output of a file given from sample 0, 100 samples later.
    const std::string file = "Wave File in=" + Dir() + "testdata/ramp_mono_48000.wav";
    const std::string from_start = Scratch("text_at_0.wav"), stepped = Scratch("text_at_100.wav");
    // The same file is stepped in at sample 0 and at sample 100. With blocks of 256, sample 100
    // lies inside the first block.
    for (const auto& run : {std::make_pair(from_start, file + "@0"), std::make_pair(stepped, file + "@100")}) {
        const Result result = Tbhost({"render", Lib("reelix"), "--length", "600", "--block", "256", "--set", "Gate=5V",
                                      "--step", run.second, "-o", run.first});
        ASSERT_EQ(0, result.exit_code) << result.output;
    }
    const auto early = ReadChannels(from_start), late = ReadChannels(stepped);
    for (size_t channel = 0; channel < 3; ++channel) {
        // All three channels are zero before the step and then equal the earlier run shifted by
        // 100 samples.
        for (size_t k = 0; k < 100; ++k) ASSERT_EQ(0.0f, late[channel][k]) << channel << " " << k;
        for (size_t k = 100; k < 600; ++k) ASSERT_EQ(early[channel][k - 100], late[channel][k]) << channel << " " << k;
    }
}

TEST(Tool, ATooLongPathForTheModuleFails) {
    // The player reads at most 299 bytes of path; a longer one would be cut.
    std::string folder = Scratch("");
    while (folder.size() < 300) folder += "long_folder_name_for_the_path_limit/";
    std::filesystem::create_directories(folder);
    const std::string path = folder + "ramp.wav";
    std::filesystem::copy_file(Dir() + "testdata/ramp_mono_48000.wav", path,
                               std::filesystem::copy_options::overwrite_existing);
    const Result result = Tbhost({"render", Lib("reelix"), "--length", "100", "--set", "Wave File in=" + path});
    // Exit code 1 here marks a failure during the render. Refused arguments and unreadable input
    // files give 2 in these tests.
    EXPECT_EQ(1, result.exit_code) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("the module reads at most 299")) << result.output;
}

TEST(Tool, MidiKeepsEverySampleThroughARenderAndBack) {
    // The round trip is checked at three rates, so the conversion between samples and file time
    // must be exact at each.
    for (int32_t rate : {44100, 48000, 96000}) {
        // Neighbours, repeats at one sample, all channels, long gaps, and
        // system messages (timing clocks), which always pass.
        std::vector<tbtool::TimedMidi> messages;
        int64_t sample = 0;
        for (int i = 0; i < 400; ++i) {
            // Every fifth message repeats the previous sample. Others, on multiples of 7, jump
            // 12345 samples; the rest step 1 to 3 samples.
            sample += i % 5 == 0 ? 0 : i % 7 == 0 ? 12345 : 1 + i % 3;
            // The low byte is 0x90 with i % 16 added, and the next two bytes are i % 128 and (i *
            // 7) % 128. Sixteen consecutive messages thus cover every value of the low nibble.
            const int32_t note = 0x90 | (i % 16) | (i % 128) << 8 | ((i * 7) % 128) << 16;
            // Every eleventh message is 0xF8 in place of the built one.
            messages.push_back({sample, i % 11 == 0 ? 0xF8 : note});
        }
        const std::string in = Scratch("round_trip_in.mid"), out = Scratch("round_trip_out.mid");
        WriteMidiFile(in, {messages}, rate);
        // The length is one past the last message's sample, so that message falls on the render's
        // final sample.
        const Result result =
            Tbhost({"render", Lib("sievo"), "--rate", std::to_string(rate), "--length", std::to_string(sample + 1),
                    "--midi", "MIDI In=" + in, "--set", "Channel Min=1", "--midi-output", out});
        ASSERT_EQ(0, result.exit_code) << result.output;
        const std::vector<tbtool::TimedMidi> back = tbtool::ReadMidiFile(out, rate).messages;
        ASSERT_EQ(messages.size(), back.size()) << rate;
        for (size_t i = 0; i < back.size(); ++i) {
            ASSERT_EQ(messages[i].sample, back[i].sample) << rate << " message " << i;
            ASSERT_EQ(messages[i].word, back[i].word) << rate << " message " << i;
        }
    }
}

TEST(Tool, ABadMidiFileIsAnErrorNamingTheFile) {
    // The explicit length keeps the embedded zero bytes that a plain literal would stop at.
    const std::string header = std::string("MThd\0\0\0\6\0\0\0\1\1\xE0", 14);
    const struct {
        const char* name;
        std::string bytes;
        const char* says;
    } cases[] = {
        {"empty.mid", "", "the file ends inside the header"},
        {"text.mid", "hello, world", "not a Standard MIDI File"},
        {"truncated.mid", header + std::string("MTrk\0\0\0\x10\0\x90\x3C", 11), "the file ends inside track 1"},
        {"long_track.mid", header + std::string("MTrk\x7F\0\0\0\0\x90\x3C\x64\0\xFF\x2F\0", 16), "track 1"},
        {"format2.mid", std::string("MThd\0\0\0\6\0\2\0\1\1\xE0", 14), "format 2"},
    };
    for (const auto& c : cases) {
        const std::string path = Scratch(c.name);
        WriteBytes(path, c.bytes);
        const Result result = Tbhost({"render", Lib("sievo"), "--midi", "MIDI In=" + path});
        // Every bad file exits with 2, and the message begins with the file's path and ": ".
        EXPECT_EQ(2, result.exit_code) << c.name << ": " << result.output;
        EXPECT_NE(std::string::npos, result.output.find(path + ": ")) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
    }
    // A track without End-of-Track ends with its chunk.
    const std::string open_end = Scratch("no_end_of_track.mid");
    WriteBytes(open_end, header + std::string("MTrk\0\0\0\x08\0\x90\x3C\x64\x60\x80\x3C\0", 16));
    const Result result =
        Tbhost({"render", Lib("sievo"), "--length", "auto", "--midi", "MIDI In=" + open_end, "--set", "Channel Min=1"});
    EXPECT_EQ(0, result.exit_code) << result.output;
    // --length auto ends the render at the track's last event.
    EXPECT_NE(std::string::npos, result.output.find("rendered 4801 samples")) << result.output;  // the last at 0.1 s
    EXPECT_NE(std::string::npos, result.output.find("\"MIDI Out\" (pin 8): 2 messages")) << result.output;
}

TEST(Tool, NonFiniteOutputFailsTheRenderUnlessAllowed) {
    const std::vector<std::string> args = {"render", Lib("hushlatch"), "--length",  "10",
                                           "--set",  "in=raw:nan",     "--connect", "gate"};
    const Result failed = Tbhost(args);
    // A NaN input yields 10 samples that are not finite, which fail the render with exit code 1.
    EXPECT_EQ(1, failed.exit_code) << failed.output;
    EXPECT_NE(std::string::npos, failed.output.find("10 samples that are not finite")) << failed.output;
    std::vector<std::string> allowed = args;
    allowed.push_back("--allow-non-finite");
    // The same arguments pass once --allow-non-finite is added.
    EXPECT_EQ(0, Tbhost(allowed).exit_code);
}

TEST(Tool, VersionQuietJsonLengthsAndChosenOutputs) {
    const Result version = Tbhost({"--version"});
    EXPECT_EQ(0, version.exit_code);
    EXPECT_EQ("tbhost 1.0.0\n", version.output);

    const Result quiet = Tbhost({"render", Lib("thresher"), "--length", "100", "-q"});
    EXPECT_EQ(0, quiet.exit_code);
    // -q prints nothing at all on a successful render.
    EXPECT_EQ("", quiet.output);

    const Result json =
        Tbhost({"render", Lib("thresher"), "--rate", "1000", "--length", "1m30s", "--set", "Input=5V", "--json"});
    ASSERT_EQ(0, json.exit_code) << json.output;
    const nlohmann::json summary = nlohmann::json::parse(json.out);
    // 1m30s at 1000 Hz is 90 × 1000 = 90000 samples.
    EXPECT_EQ(90000, summary["samples"]);
    EXPECT_EQ("Output", summary["audio"][0]["pin"]);
    EXPECT_DOUBLE_EQ(0.5, summary["audio"][0]["peak"].get<double>());

    // --length auto: until the audio file ends (0.5 s at 48 kHz).
    const std::string out = Scratch("chosen.wav");
    const Result automatic = Tbhost({"render", Lib("thresher"), "--length", "auto", "--audio",
                                     "Input=" + Dir() + "testdata/tone_mono_48000.wav", "-o", out});
    ASSERT_EQ(0, automatic.exit_code) << automatic.output;
    // 0.5 s × 48000 = 24000 samples.
    EXPECT_EQ(24000u, ReadChannels(out)[0].size());

    // Only the position output, of the player's three.
    const Result chosen = Tbhost({"render", Lib("reelix"), "--length", "500", "--set",
                                  "Wave File in=" + Dir() + "testdata/ramp_mono_48000.wav", "--set", "Gate=5V", "-o",
                                  out, "--wav-pin", "File Pos"});
    ASSERT_EQ(0, chosen.exit_code) << chosen.output;
    const auto channels = ReadChannels(out);
    ASSERT_EQ(1u, channels.size());
    // The position rises over the run, so a late sample is above an early one.
    EXPECT_GT(channels[0][499], channels[0][100]);
}
