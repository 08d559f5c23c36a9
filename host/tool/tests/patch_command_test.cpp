// tbhost patch, run as a user runs it: patch files in the scratch
// directory, whose libraries are the modules beside tbhost.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace {

using tooltest::Contains;
using tooltest::ReadChannels;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;
using tooltest::WriteBytes;

const char kThresher[] = "[[module]]\nname = \"cut\"\nlibrary = \"thresher\"\n";  // lines 1 to 3

// A documented patch copied into its own scratch folder, where its
// relative file names then lie.
std::string CopyDocsPatch(const std::string& name, const std::vector<std::string>& beside) {
    const std::string folder = Scratch(name + ".d");
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    for (const std::string& file : beside)
        std::filesystem::copy_file(std::string(TB_SOURCE_DIR) + "/docs/" + file, folder + "/" + file);
    return folder + "/";
}

// A 16-bit stereo WAV file holding `left` and `right` for `frames` frames.
void WriteConstantWav(const std::string& path, short left, short right, int64_t frames) {
    SF_INFO info = SF_INFO();
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(nullptr, file) << path;
    const std::vector<short> frame(static_cast<size_t>(frames) * 2, left);
    std::vector<short> samples(frame);
    for (size_t k = 1; k < samples.size(); k += 2) samples[k] = right;
    sf_writef_short(file, samples.data(), frames);
    sf_close(file);
}

struct BadPatch {
    const char* what;
    std::string text;
    std::string message;      // right after "FILE:"
    std::string detail = "";  // further on
};

}  // namespace

// Every error names the file and the line, exits with 2, and comes before
// anything runs: the record file is never made.
TEST(PatchCommand, RefusesBadPatchesAtTheirLine) {
    const std::string gate = "[[module]]\nname = \"gate\"\nlibrary = \"hushlatch\"\n";  // lines 4 to 6 after kThresher
    const std::string record = "[[record]]\npins = [\"cut.Output\"]\nfile = \"never.wav\"\n";
    const std::string base = std::string("length = 100\n") + kThresher;  // the module from line 2
    const BadPatch cases[] = {
        {"TOML syntax", "length = 100\n[[module]\n", "2: "},
        {"unknown key", "lenght = 100\n" + std::string(kThresher),
         "1: unknown key \"lenght\" in the patch (did you mean \"length\"?)"},
        {"unknown module key", base + "sett = { Input = 1 }\n",
         "5: unknown key \"sett\" in [[module]] (did you mean \"set\"?)"},
        {"wrong value type", base + "add_pins = \"two\"\n", "5: add_pins takes a whole number"},
        {"unknown library", "length = 100\n[[module]]\nname = \"cut\"\nlibrary = \"thresh\"\n",
         "4: unknown module library \"thresh\" (did you mean \"thresher\"?)"},
        {"missing library file", "length = 100\n[[module]]\nname = \"cut\"\nlibrary = \"lib/none.so\"\n",
         "4: no module library at "},
        {"duplicate instance", base + "[[module]]\nname = \"cut\"\nlibrary = \"hushlatch\"\n",
         "6: two instances are named \"cut\""},
        {"unknown input pin", base + "set = { Treshold = \"1V\" }\n",
         "5: no input pin named \"Treshold\" (did you mean \"Threshold\"?)"},
        {"bad value", base + "set = { Threshold = \"loud\" }\n",
         "5: value \"loud\" for \"Threshold\" (pin 1) does not parse"},
        {"step past the end", base + "steps = [\"Threshold=1V@200\"]\n",
         "5: --step Threshold=1V@200 lies past the end"},
        {"two values at one sample", base + "set = { Threshold = 1 }\nsteps = [\"Threshold=2V@0\"]\n",
         "6: \"Threshold\" of cut gets two values at sample 0 (the other at line 5)"},
        {"auto length without files", std::string(kThresher) + record, "1: length \"auto\" runs until"},
        {"unknown instance", base + "[[wire]]\nfrom = \"cutt.Output\"\nto = \"cut.Input\"\n",
         "6: no instance named \"cutt\" (did you mean \"cut\"?)"},
        {"wire from an input", base + "[[wire]]\nfrom = \"cut.Input\"\nto = \"cut.Threshold\"\n",
         "6: \"Input\" of cut is an input, not an output"},
        {"wire to an output", base + gate + "[[wire]]\nfrom = \"gate.Output\"\nto = [\"cut.Output\"]\n",
         "10: \"Output\" of cut is an output, not an input"},
        {"wire between datatypes",
         base + "[[module]]\nname = \"f\"\nlibrary = \"sievo\"\n[[wire]]\n"
                "from = \"cut.Output\"\nto = \"f.MIDI In\"\n",
         "10: a wire joins pins of one kind, audio to audio or MIDI to MIDI; cut.Output is audio and f.MIDI In is "
         "MIDI"},
        {"wire without a pin", base + "[[wire]]\nfrom = \"cut\"\nto = \"cut.Input\"\n",
         "6: \"cut\" names no pin; write INSTANCE.PIN"},
        {"value on a wired input",
         base + "set = { Input = 1 }\n" + gate +
             "[[wire]]\nfrom = \"gate.Output\"\n"
             "to = \"cut.Input\"\n" +
             record,
         "5: cut.Input is wired (line 11)"},
        {"record of an input", base + "[[record]]\npins = \"cut.Input\"\nfile = \"never.wav\"\n",
         "6: \"Input\" of cut is an input, not an output"},
        {"record under another format", base + "[[record]]\npins = \"cut.Output\"\nfile = \"never.mid\"\n",
         "7: a record of audio outputs is written as a WAV file; name it .wav"},
        {"file the player cannot take",
         "length = 100\n[[module]]\nname = \"p\"\nlibrary = \"reelix\"\nset = { \"Wave File in\" = "
         "\"../testdata/u8.wav\" }\n",
         "5: the file ", "u8.wav given to \"Wave File in\" (pin 2) is no 16-bit PCM WAV"},
    };
    const std::string patch = Scratch("bad.toml");
    std::filesystem::remove(Scratch("never.wav"));
    for (const BadPatch& bad : cases) {
        WriteBytes(patch, bad.text);
        const Result result = Tbhost({"patch", patch});
        EXPECT_EQ(2, result.exit_code) << bad.what << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, patch + ":" + bad.message)) << bad.what << "\n" << result.output;
        EXPECT_TRUE(Contains(result.output, bad.detail)) << bad.what << "\n" << result.output;
        EXPECT_FALSE(std::filesystem::exists(Scratch("never.wav"))) << bad.what;
    }
}

// The demo chain: a constant left channel of 0.5 played at half speed,
// backwards, so 2 s of file last the 4 s; the threshold module passes it
// (above 1 V); the gate-hold module gives its kill value, 0, exactly from
// the gate's opening step at 1 s to its closing at 2 s. Every status the
// player reports reaches the threshold module at its sample.
TEST(PatchCommand, RunsTheDemoChainToTheSample) {
    const std::string folder = CopyDocsPatch("demo", {"patch-demo.toml"});
    WriteConstantWav(folder + "example.wav", 16384, -8192, 96000);
    const Result result = Tbhost({"patch", folder + "patch-demo.toml", "--json"});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const auto channels = ReadChannels(folder + "patch-demo.wav");
    ASSERT_EQ(3u, channels.size());
    ASSERT_EQ(192000u, channels[0].size());
    for (size_t k = 0; k < 190000; ++k) {
        ASSERT_EQ(0.5f, channels[0][k]) << k;
        ASSERT_EQ(0.5f, channels[1][k]) << k;
        ASSERT_EQ(k >= 48000 && k < 96000 ? 0.0f : 0.5f, channels[2][k]) << k;
    }
    for (size_t k = 0; k < channels[0].size(); ++k) {
        ASSERT_EQ(channels[0][k] > 0.1f ? channels[0][k] : 0.0f, channels[1][k]) << k;
        if (k < 48000 || k >= 96000) {
            ASSERT_EQ(channels[1][k], channels[2][k]) << k;
        }
    }
    const nlohmann::json summary = nlohmann::json::parse(result.out);
    const nlohmann::json& cut = summary["recorded"][1];
    EXPECT_EQ("cut.Output", cut["pin"]);
    EXPECT_EQ(nlohmann::json::parse(R"([{"sample": 0, "status": "Changed"}, {"sample": 0, "status": "Streaming"}])"),
              cut["status_changes"]);
    EXPECT_EQ(9000, summary["calls"]);  // 3000 blocks of 64, three instances, none asleep
}

// MIDI through the filter into the switch: channels 1 and 2 pass, and the
// switch's step to "spare" at 1 s comes before the message of that sample;
// in any blocks, with or without sleep, in tbhost or through runners.
TEST(PatchCommand, RunsTheMidiPatchToTheEventClock) {
    const std::string folder = CopyDocsPatch("midi", {"patch-midi.toml", "patch-midi.mid"});
    const std::vector<std::vector<tbtool::TimedMidi>> expected = {
        {{12000, 0x643C90}, {36000, 0x003C80}},
        {{48000, 0x504090}, {60000, 0x464391}, {72000, 0x004381}, {96000, 0x004080}}};
    for (const char* option : {"--block=7", "--no-sleep", "--isolate"}) {
        const Result result = Tbhost({"patch", folder + "patch-midi.toml", option});
        ASSERT_EQ(0, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, "ran 96001 samples")) << result.output;
        const char* files[] = {"patch-midi-out.mid", "patch-midi-spare.mid"};
        for (size_t output = 0; output < 2; ++output) {
            const auto got = tbtool::ReadMidiFile(folder + files[output], 48000).messages;
            ASSERT_EQ(expected[output].size(), got.size()) << option << " " << files[output];
            for (size_t m = 0; m < got.size(); ++m) {
                EXPECT_EQ(expected[output][m].sample, got[m].sample) << option << " " << files[output] << " " << m;
                EXPECT_EQ(expected[output][m].word, got[m].word) << option << " " << files[output] << " " << m;
            }
        }
    }
}

// A loop runs, one block late, and the summary warns of it once.
TEST(PatchCommand, WarnsOfALoopOnce) {
    const std::string patch = Scratch("loop.toml");
    WriteBytes(patch, "length = 1000\n" + std::string(kThresher) +
                          "[[module]]\nname = \"hold\"\nlibrary = \"hushlatch\"\n"
                          "[[wire]]\nfrom = \"cut.Output\"\nto = \"hold.in\"\n"
                          "[[wire]]\nfrom = \"hold.Output\"\nto = \"cut.Input\"\n");
    const Result result = Tbhost({"patch", patch});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const size_t warning = result.output.find("warning: ");
    ASSERT_NE(std::string::npos, warning) << result.output;
    EXPECT_TRUE(Contains(result.output.substr(warning), "hold.Output -> cut.Input")) << result.output;
    EXPECT_EQ(std::string::npos, result.output.find("warning: ", warning + 1)) << result.output;
}

// An audio file named from the patch file's folder feeds an input, and
// "auto" runs until it ends; two audio wires into one input are summed.
TEST(PatchCommand, ReadsAudioFilesAndSumsWires) {
    const std::string patch = Scratch("sum.toml");
    WriteBytes(patch,
               "[[module]]\nname = \"tone\"\nlibrary = \"thresher\"\n"
               "audio = { Input = \"../testdata/tone_mono_48000.wav#1\" }\nset = { Threshold = \"1V\" }\n"
               "[[module]]\nname = \"level\"\nlibrary = \"thresher\"\nset = { Input = \"raw:0.25\", Threshold = -10 }\n"
               "[[module]]\nname = \"sum\"\nlibrary = \"thresher\"\nset = { Threshold = -10 }\n"
               "[[wire]]\nfrom = \"tone.Output\"\nto = \"sum.Input\"\n"
               "[[wire]]\nfrom = \"level.Output\"\nto = \"sum.Input\"\n"
               "[[record]]\npins = [\"tone.Output\", \"sum.Output\"]\nfile = \"sum.wav\"\n");
    const Result result = Tbhost({"patch", patch, "--block", "100"});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const std::vector<float> input = ReadChannels(tooltest::Dir() + "testdata/tone_mono_48000.wav")[0];
    const auto channels = ReadChannels(Scratch("sum.wav"));
    ASSERT_EQ(2u, channels.size());
    ASSERT_EQ(input.size(), channels[0].size());
    for (size_t k = 0; k < input.size(); ++k) {
        ASSERT_EQ(input[k] > 0.1f ? input[k] : 0.0f, channels[0][k]) << k;
        ASSERT_EQ(channels[0][k] + 0.25f, channels[1][k]) << k;
    }
}

// In tbhost's process a patch skips the stand-in's full check of what each
// call wrote, but a sample left unwritten is still a NaN, not the last
// block's value: the run fails and writes no record.
TEST(PatchCommand, AnUnwrittenSampleFailsTheRun) {
    const std::string patch = Scratch("careless.toml");
    const std::string record = Scratch("careless.wav");
    std::remove(record.c_str());
    WriteBytes(patch, "length = 1000\n[[module]]\nname = \"careless\"\nlibrary = \"" +
                          tooltest::Lib("tbbroken_output") +
                          "\"\nset = { Fault = \"skips last sample\" }\n"
                          "[[record]]\npins = [\"careless.Out\"]\nfile = \"careless.wav\"\n");
    const Result result = Tbhost({"patch", patch});
    EXPECT_NE(0, result.exit_code) << result.output;
    EXPECT_TRUE(Contains(result.output, "careless.Out gave")) << result.output;
    EXPECT_TRUE(Contains(result.output, "not finite")) << result.output;
    EXPECT_FALSE(std::filesystem::exists(record));
}
