// How tbhost render takes its inputs: audio files at their own rate (an
// error unless converted or taken as the render's), one channel of a file
// with several, one file per pin, and times as clocks.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

namespace {

using tooltest::Contains;
using tooltest::Dir;
using tooltest::Lib;
using tooltest::ReadChannels;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;

std::string Testdata(const std::string& name) {
    // The path of a file in the test data folder beside the tests.
    return Dir() + "testdata/" + name;
}

}  // namespace

// A 441 Hz tone recorded at 48 kHz, 0.5 s long; stereo at 44.1 kHz.
TEST(RenderInputs, AFileOfAnotherRateIsRefusedUnlessConvertedOrTaken) {
    const std::string tone = "Input=" + Testdata("tone_mono_48000.wav");
    const struct {
        std::vector<std::string> args;
        // Each refused run must exit with 2 and print `says` as part of its output.
        std::string says;
    } refused[] = {
        {{"render", Lib("thresher"), "-q", "--rate", "44100", "--audio", tone},
         "is recorded at 48000 Hz and the render runs at 44100 Hz; give --resample"},
        {{"render", Lib("hushlatch"), "--rate", "auto", "--audio", tone, "--audio",
          "gate=" + Testdata("tone_stereo_44100.wav#1")},
         "--rate auto: " + Testdata("tone_mono_48000.wav") + " is recorded at 48000 Hz and"},
        {{"render", Lib("thresher"), "--rate", "auto"}, "--rate auto takes the rate of the --audio files"},
        {{"render", Lib("thresher"), "--rate", "fast"}, "give a rate in Hz, such as 48000, or auto"},
    };
    for (const auto& r : refused) {
        const Result result = Tbhost(r.args);
        EXPECT_EQ(2, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, r.says)) << result.output;
    }

    const std::string taken = Scratch("rate_auto.wav");
    // --rate auto takes 44100 Hz from the file, and "#2" picks its second channel.
    const Result automatic = Tbhost({"render", Lib("thresher"), "--rate", "auto", "--length", "auto", "--audio",
                                     "Input=" + Testdata("tone_stereo_44100.wav#2"), "-o", taken, "--json"});
    ASSERT_EQ(0, automatic.exit_code) << automatic.output;
    EXPECT_EQ(44100, nlohmann::json::parse(automatic.out)["sample_rate"]);
    // --length auto stops at the file's end: 0.5 s at 44100 Hz is 22050 samples.
    EXPECT_EQ(22050u, ReadChannels(taken)[0].size());

    // Converted to twice the rate, every second sample is the recorded one
    // (away from the ends, where the filter starts and stops).
    const std::string converted = Scratch("resampled.wav");
    // A threshold of raw -2 lets the converted input through, so the output is the resampled tone.
    const Result resampled = Tbhost({"render", Lib("thresher"), "--rate", "96000", "--resample", "--length", "auto",
                                     "--audio", tone, "--set", "Threshold=raw:-2", "-o", converted});
    ASSERT_EQ(0, resampled.exit_code) << resampled.output;
    const std::vector<float> recorded = ReadChannels(Testdata("tone_mono_48000.wav"))[0];
    const std::vector<float> output = ReadChannels(converted)[0];
    ASSERT_EQ(2 * recorded.size(), output.size());
    // Output sample 2k lines up with recorded sample k. The first and last 100 samples are
    // skipped, and the tolerance is 1e-4.
    for (size_t k = 100; k + 100 < recorded.size(); ++k) ASSERT_NEAR(recorded[k], output[2 * k], 1e-4) << k;
}

TEST(RenderInputs, EachPinTakesOneFileAndOneChannel) {
    const std::string stereo = Testdata("tone_stereo_44100.wav");
    const std::string midi = Scratch("once.mid");
    // The explicit length keeps the zero bytes in this minimal file.
    tooltest::WriteBytes(midi, std::string("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\4\0\xFF\x2F\0", 26));
    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"render", Lib("thresher"), "--rate", "44100", "--audio", "Input=" + stereo},
         "has 2 channels; choose one for \"Input\" (pin 0) as Input="},
        {{"render", Lib("thresher"), "--rate", "44100", "--audio", "Input=" + stereo + "#3"}, "has no channel 3"},
        {{"render", Lib("sievo"), "--midi", "MIDI In=" + midi, "--midi", "MIDI In=" + midi},
         "\"MIDI In\" (pin 0) is given two MIDI files"},
    };
    for (const auto& r : refused) {
        const Result result = Tbhost(r.args);
        EXPECT_EQ(2, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, r.says)) << result.output;
    }
}

TEST(RenderInputs, TimesReadAsClocksAndBareNumbersAsSamples) {
    const struct {
        const char* length;
        int64_t samples;  // at 1000 Hz; -1: refused
    } cases[] = {
        {"1:30", 90000},  {"1:02:03.5", 3723500}, {"0:00.25", 250}, {"90", 90},
        {"1m30s", 90000}, {"1:60", -1},           {"1::2", -1},     {":30", -1},
        {"1:2:3:4", -1},  {"1.5:00", -1},         {"1:", -1},
    };
    for (const auto& c : cases) {
        const Result result = Tbhost({"render", Lib("thresher"), "--rate", "1000", "--length", c.length, "--json"});
        // A refused length must exit with 2 and say that it does not parse.
        if (c.samples < 0) {
            EXPECT_EQ(2, result.exit_code) << c.length << ": " << result.output;
            EXPECT_TRUE(Contains(result.output, "does not parse")) << result.output;
            continue;
        }
        ASSERT_EQ(0, result.exit_code) << c.length << ": " << result.output;
        EXPECT_EQ(c.samples, nlohmann::json::parse(result.out)["samples"]) << c.length;
    }
    const Result help = Tbhost({"render", "--help"});
    // The help text states that a bare number is samples, matching "90" above.
    EXPECT_TRUE(Contains(help.output, "a bare number is samples")) << help.output;
}

// fanrout routes "Select" k to its k-th output; outputs 3 and up are the
// copies of "spare" that the host adds.
TEST(RenderInputs, AddedPinsAreOutputsTheSwitchRoutesTo) {
    const std::string midi = Scratch("to_route.mid");
    // This file's track gives the switch one message to route.
    tooltest::WriteBytes(
        midi, std::string("MThd\0\0\0\6\0\0\0\1\1\xE0MTrk\0\0\0\x0C\0\x90\x3C\x40\x10\x80\x3C\0\0\xFF\x2F\0", 34));
    const struct {
        std::vector<std::string> extra;
        const char* says;
    } routes[] = {
        {{"--set", "Select=3"}, "\"spare\" (pin 3): 0 messages\n  sleep"},
        {{"--set", "Select=4", "--add-pins", "2"}, "\"spare\" (pin 5): 1 messages"},
        {{"--set", "Select=4", "--add-pins", "2", "--no-isolate"}, "\"spare\" (pin 5): 1 messages"},
    };
    for (const auto& r : routes) {
        std::vector<std::string> args = {"render", Lib("fanrout"), "--length", "100", "--midi", "MIDI In=" + midi};
        args.insert(args.end(), r.extra.begin(), r.extra.end());
        const Result result = Tbhost(args);
        ASSERT_EQ(0, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, r.says)) << result.output;
    }
    // thresher's "Output", pin 2, cannot be duplicated, so asking for added pins is refused with
    // exit code 2.
    const Result refused = Tbhost({"render", Lib("thresher"), "--add-pins", "1"});
    EXPECT_EQ(2, refused.exit_code) << refused.output;
    EXPECT_TRUE(Contains(refused.output, "\"Output\" (pin 2) is no auto-duplicating pin")) << refused.output;
}
