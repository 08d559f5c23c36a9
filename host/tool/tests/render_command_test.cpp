// tbhost run as a user runs it: a subprocess on the built libraries.
#include "host/loading/ModuleLibrary.h"
#include "host/checks/Validator.h"
#include "host/tool/render/MidiFile.h"
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <tinyxml2.h>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using tooltest::Dir;
using tooltest::Lib;
using tooltest::ReadChannels;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;
using tooltest::WriteBytes;

void WriteMidiFile(const std::string& path, const std::vector<std::vector<tbtool::TimedMidi>>& tracks, int32_t rate) {
    std::ofstream out(path, std::ios::binary);
    tbtool::WriteMidi(out, tracks, rate);
}

const struct {
    const char* module;
    const char* name;
    size_t pins;
} kModules[] = {{"hushlatch", "Hushlatch", 5}, {"thresher", "JNX Floorcut", 3}, {"sievo", "TZ_Sievo+", 9},
                {"fanrout", "Fanrout", 4},     {"reelix", "TZ_Reelix2", 14}};

const size_t kCheckCount = tbhost::Checks().size();

// A check's processor time as a result line gives it.
const std::string kCpu = "[0-9]+\\.[0-9]{2} s cpu";

// Whether the output holds a match of the regular expression.
bool HasLine(const std::string& output, const std::string& pattern) {
    return std::regex_search(output, std::regex(pattern));
}

}  // namespace

TEST(Tool, DescribesEveryModuleAsTextAndJson) {
    for (const auto& m : kModules) {
        const Result text = Tbhost({"describe", Lib(m.module)});
        EXPECT_EQ(0, text.exit_code) << text.output;
        EXPECT_NE(std::string::npos, text.output.find(std::string("Name:       ") + m.name)) << text.output;
        const Result json = Tbhost({"describe", "--json", Lib(m.module)});
        ASSERT_EQ(0, json.exit_code) << json.output;
        const nlohmann::json parsed = nlohmann::json::parse(json.out);
        EXPECT_EQ(m.name, parsed["name"]);
        ASSERT_EQ(m.pins, parsed["pins"].size()) << m.module;
        for (const auto& pin : parsed["pins"])
            EXPECT_NE(std::string::npos, text.output.find(pin["name"].get<std::string>())) << m.module;
    }
    const nlohmann::json sievo = nlohmann::json::parse(Tbhost({"describe", "--json", Lib("sievo")}).out);
    EXPECT_EQ("Note On", sievo["pins"][1]["items"][2]["label"]);
    EXPECT_EQ(144, sievo["pins"][1]["items"][2]["value"]);
    EXPECT_EQ(127, sievo["pins"][5]["range"]["high"]);
    EXPECT_EQ("2", sievo["pins"][2]["default_label"]);  // the default "1" is the value 1, labelled "2"
    EXPECT_FALSE(sievo["pins"][3].contains("default_label"));  // 16 lies past the list's values
    const nlohmann::json reelix = nlohmann::json::parse(Tbhost({"describe", "--json", Lib("reelix")}).out);
    EXPECT_EQ("factory", reelix["revision"]);
    EXPECT_EQ(2080, reelix["flags"]);
    EXPECT_EQ("morvane Reelix2 module ", reelix["id"]);
}

TEST(Tool, ValidatesEveryModuleInOneRunAndRefusesBrokenOnes) {
    std::vector<std::string> args = {"validate", "--seed", "5", "--blocks", "100"};
    for (const auto& m : kModules) args.push_back(Lib(m.module));
    const Result all = Tbhost(args);
    EXPECT_EQ(0, all.exit_code) << all.output;
    for (const auto& m : kModules)
        EXPECT_NE(std::string::npos, all.output.find(Lib(m.module) + ": " + std::to_string(kCheckCount) + " checks, 0 failed"))
            << all.output;
    EXPECT_EQ(std::string::npos, all.output.find("FAIL")) << all.output;

    const Result magic = Tbhost({"validate", Lib("tbbroken_magic")});
    EXPECT_EQ(1, magic.exit_code);
    EXPECT_TRUE(HasLine(magic.output, "FAIL record \\(" + kCpu + "\\): magic is 0x7b505442")) << magic.output;
    EXPECT_TRUE(HasLine(magic.output, "SKIP many-instances \\(0\\.00 s cpu\\): not run: record failed"))
        << magic.output;
    const Result no_entry = Tbhost({"validate", Lib("tbbroken_noentry")});
    EXPECT_EQ(1, no_entry.exit_code);
    EXPECT_NE(std::string::npos, no_entry.output.find("exports no module entry")) << no_entry.output;
}

// A module that crashes or hangs costs the checks it crashes or hangs in;
// every other check still reports, and the run ends.
TEST(Tool, ReportsCrashesAndTimeOutsByCheckAndSeed) {
    const Result crash = Tbhost({"validate", "--seed", "77", Lib("tbbroken_crash")});
    EXPECT_EQ(1, crash.exit_code);
    EXPECT_TRUE(HasLine(crash.output, "CRASHED random-driving \\(seed 77, " + kCpu + "\\): the check's process ended by "))
        << crash.output;
    EXPECT_NE(std::string::npos, crash.output.find("repeat with: tbhost validate --seed 77 --include random-driving " +
                                                   Lib("tbbroken_crash") + "\n"))
        << crash.output;
    EXPECT_TRUE(HasLine(crash.output, "PASS shutdown-with-events \\(" + kCpu + "\\)")) << crash.output;

    const Result hang = Tbhost({"validate", "--seed", "3", "--timeout", "1", "--include", "many-instances,midi-burst",
                                Lib("tbbroken_hang")});
    EXPECT_EQ(1, hang.exit_code);
    EXPECT_TRUE(HasLine(hang.output, "TIMEOUT many-instances \\(seed 3, " + kCpu + "\\): no result within 1 s"))
        << hang.output;
    EXPECT_NE(std::string::npos, hang.output.find("TIMEOUT midi-burst (seed 3, ")) << hang.output;
    EXPECT_NE(std::string::npos, hang.output.find(": 2 checks, 2 failed")) << hang.output;
    EXPECT_NE(std::string::npos, hang.output.find("repeat with: tbhost validate --seed 3 --timeout 1 --include "
                                                  "midi-burst " + Lib("tbbroken_hang")))
        << hang.output;
}

// The repeat line names every option that the check's run depended on.
TEST(Tool, RepeatsACrashWithTheRunnerAndBlocksItRanWith) {
    const Result crash = Tbhost({"validate", "--seed", "77", "--blocks", "40", "--runner", Dir() + "tbrunner",
                                 "--include", "random-driving", Lib("tbbroken_crash")});
    EXPECT_EQ(1, crash.exit_code);
    EXPECT_NE(std::string::npos, crash.output.find("repeat with: tbhost validate --seed 77 --blocks 40 --runner " +
                                                   Dir() + "tbrunner --include random-driving " +
                                                   Lib("tbbroken_crash") + "\n"))
        << crash.output;
}

// The faults that only a process of their own shows: a crash on a missing
// file, and allocations that only the runner's allocator counts.
TEST(Tool, RefusesModulesBrokenInWaysOnlyTheRunnerSees) {
    const Result file = Tbhost({"validate", "--seed", "2", "--include", "file-name-pins", Lib("tbbroken_file")});
    EXPECT_EQ(1, file.exit_code);
    EXPECT_NE(std::string::npos, file.output.find("CRASHED file-name-pins (seed 2, ")) << file.output;
    const Result allocate = Tbhost({"validate", "--seed", "2", "--include", "allocations", Lib("tbbroken_allocate"),
                                    Lib("reelix")});
    EXPECT_EQ(1, allocate.exit_code);
    EXPECT_TRUE(HasLine(allocate.output, "FAIL allocations \\(" + kCpu + "\\): ")) << allocate.output;
    EXPECT_TRUE(HasLine(allocate.output,
                        "PASS allocations \\(" + kCpu + "\\): 0 heap allocations in 300 processing calls"))
        << allocate.output;
}

// The header of an ELF shared library of the other word size than the
// tool's: enough for the tool to look for that platform's runner.
std::string ForeignElfHeader() {
    std::string header(64, '\0');
    header.replace(0, 4, "\x7f" "ELF");
    const bool tool_is_64 = sizeof(void*) == 8;
    header[4] = tool_is_64 ? 1 : 2;         // class: 32 or 64 bits
    header[5] = 1;                          // little-endian
    header[16] = 3;                         // a shared object
    header[18] = tool_is_64 ? 3 : 62;       // i386 or x86-64
    const std::string path = Scratch("other_word_size.so");
    std::ofstream(path, std::ios::binary) << header;
    return path;
}

TEST(Tool, ALibraryWithoutARunnerFailsInTheReportAndTheRunGoesOn) {
    const std::string foreign = ForeignElfHeader();
    const Result result = Tbhost({"validate", "--json", "--seed", "3", "--include", "record,pin-descriptions",
                                  "--runner", Dir() + "no_such_runner", foreign, Lib("thresher")});
    EXPECT_EQ(1, result.exit_code) << result.output;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    ASSERT_EQ(2u, report["libraries"].size()) << result.out;
    const nlohmann::json& unserved = report["libraries"][0];
    EXPECT_FALSE(unserved["passed"]);
    EXPECT_EQ("fail", unserved["checks"][0]["status"]);
    EXPECT_NE(std::string::npos, unserved["checks"][0]["detail"].get<std::string>().find("no_such_runner: no such file"));
    EXPECT_EQ("skip", unserved["checks"][1]["status"]);
    EXPECT_TRUE(report["libraries"][1]["passed"]) << result.out;
}

TEST(Tool, WritesJsonAndJUnitReports) {
    const std::string junit = Scratch("validate.xml");
    std::remove(junit.c_str());
    const Result result = Tbhost({"validate", "--json", "--junit", junit, "--seed", "9", "--blocks", "20", "--exclude",
                                  "random-*", Lib("thresher"), Lib("tbbroken_crash")});
    EXPECT_EQ(1, result.exit_code);
    const std::string json_text = result.out.substr(result.out.find("\n{") + 1);
    const nlohmann::json report = nlohmann::json::parse(json_text);
    EXPECT_EQ(9, report["seed"]);
    EXPECT_FALSE(report["passed"]);
    ASSERT_EQ(2u, report["libraries"].size());
    EXPECT_TRUE(report["libraries"][0]["passed"]);
    EXPECT_EQ(Lib("thresher"), report["libraries"][0]["library"]);
    const nlohmann::json& checks = report["libraries"][1]["checks"];
    ASSERT_EQ(kCheckCount - 1, checks.size());
    std::map<std::string, std::string> statuses;
    for (const auto& c : checks) statuses[c["check"]] = c["status"];
    EXPECT_EQ(0u, statuses.count("random-driving"));
    EXPECT_EQ("crashed", statuses["finite-outputs"]);
    EXPECT_EQ("pass", statuses["record"]);
    EXPECT_EQ("skip", statuses["factory-entries"]);

    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile(junit.c_str()));
    const tinyxml2::XMLElement* suite = doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
    ASSERT_NE(nullptr, suite);
    EXPECT_EQ(Lib("thresher"), suite->Attribute("name"));
    EXPECT_EQ(0, suite->IntAttribute("failures") + suite->IntAttribute("errors"));
    suite = suite->NextSiblingElement("testsuite");
    ASSERT_NE(nullptr, suite);
    EXPECT_EQ(static_cast<int>(kCheckCount - 1), suite->IntAttribute("tests"));
    EXPECT_LE(1, suite->IntAttribute("errors"));
    std::map<std::string, std::string> outcomes;
    for (const tinyxml2::XMLElement* test = suite->FirstChildElement("testcase"); test != nullptr;
         test = test->NextSiblingElement("testcase"))
        outcomes[test->Attribute("name")] = test->FirstChildElement() ? test->FirstChildElement()->Name() : "passed";
    EXPECT_EQ("error", outcomes["finite-outputs"]);
    EXPECT_EQ("passed", outcomes["record"]);
    EXPECT_EQ("skipped", outcomes["factory-entries"]);
    const char* message = suite->FirstChildElement("testcase")->Attribute("name");
    ASSERT_NE(nullptr, message);
}

TEST(Tool, ListsAndFiltersChecksAndRefusesRunsThatTestNothing) {
    const Result list = Tbhost({"validate", "--list"});
    EXPECT_EQ(0, list.exit_code);
    EXPECT_NE(std::string::npos, list.output.find("midi-burst ")) << list.output;
    const Result some = Tbhost({"validate", "--include", "record,pin-*", "--exclude", "pin-descriptions", Lib("sievo")});
    EXPECT_EQ(0, some.exit_code) << some.output;
    EXPECT_TRUE(HasLine(some.output, "PASS record \\(" + kCpu + "\\)\n")) << some.output;
    EXPECT_EQ(std::string::npos, some.output.find("pin-descriptions")) << some.output;
    EXPECT_NE(std::string::npos, some.output.find(": 1 checks, 0 failed")) << some.output;

    const struct {
        std::vector<std::string> args;
        const char* says;
    } refused[] = {
        {{"validate", "--blocks", "0", Lib("sievo")}, "--blocks: Value 0 not in range"},
        {{"validate", "--include", "no-such-check", Lib("sievo")}, "--include no-such-check names no check"},
        {{"validate", "--include", "record", "--exclude", "rec*", Lib("sievo")}, "leave no check to run"},
        {{"validate"}, "validate needs a module library"},
    };
    for (const auto& r : refused) {
        const Result result = Tbhost(r.args);
        EXPECT_EQ(2, result.exit_code) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(r.says)) << result.output;
    }
}

TEST(Tool, ErrorsAreClearAndNeverCrash) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"describe", Dir() + "no_such_module.so"}, 1, "cannot load"},
        {{"describe", Lib("tbbroken_noentry")}, 1, "exports no module entry"},
        {{"render", Lib("thresher"), "--set", "Volume=1"}, 2, "no input pin named \"Volume\""},
        {{"render", Lib("thresher"), "--set", "Input=loud"}, 2, "does not parse"},
        {{"render", Lib("hushlatch"), "--set", "Mode=sometimes"}, 2, "one of latch=0,delaylatch=1,onesample=2"},
        {{"render", Lib("thresher"), "--audio", "Input=" + Dir() + "nothing.wav"}, 2, "cannot read audio file"},
        {{"render", Lib("sievo"), "--midi", "MIDI In=" + Dir() + "nothing.mid"}, 2, "cannot read MIDI file"},
        {{"render", Lib("sievo"), "--midi", "Status=" + Dir() + "nothing.mid"}, 2, "is no MIDI input"},
        {{"render", Lib("thresher"), "--length", "forever"}, 2, "does not parse"},
        {{"render", Lib("thresher"), "--step", "Input=1V"}, 2, "PIN=VALUE@TIME"},
        {{"render", Lib("thresher"), "--block", "0"}, 2, "block size"},
        {{"render", Lib("thresher"), "--rate", "0"}, 2, "sample rate"},
        {{}, 2, "subcommand"},
        {{"describe"}, 2, "LIB"},
        // Misspellings get a suggestion.
        {{"render", Lib("hushlatch"), "--set", "mode=latch"}, 2, "did you mean \"Mode\"?"},
        {{"render", Lib("hushlatch"), "--set", "Mode=lach"}, 2, "did you mean \"latch\"?"},
        // One value per pin and sample; none for MIDI pins; none past the end.
        {{"render", Lib("hushlatch"), "--set", "in=1", "--set", "in=2"}, 2,
         "--set in=1 and --set in=2 give \"in\" (pin 0) two values at sample 0"},
        {{"render", Lib("hushlatch"), "--set", "in=1", "--step", "in=2@0"}, 2, "two values at sample 0"},
        {{"render", Lib("hushlatch"), "--step", "in=1@5", "--step", "in=2@5"}, 2, "two values at sample 5"},
        {{"render", Lib("sievo"), "--set", "MIDI In=5"}, 2, "takes MIDI messages; give it a file with --midi"},
        {{"render", Lib("thresher"), "--length", "1s", "--step", "Input=1V@1s"}, 2, "lies past the end of the render"},
        {{"render", Lib("thresher"), "--audio", "Input=" + Dir() + "testdata/tone_mono_48000.wav", "--set",
          "Input=1V"}, 2, "takes an audio file and --set Input=1V"},
        // Requests that would do nothing are refused before rendering.
        {{"render", Lib("sievo"), "-o", Scratch("nothing.wav")}, 2, "the module has no audio outputs"},
        {{"render", Lib("thresher"), "--midi-output", Scratch("nothing.mid")}, 2, "the module has no MIDI outputs"},
        {{"render", Lib("sievo"), "--midi-output", Dir() + "no_such_folder/out.mid"}, 1,
         "cannot write MIDI output file"},
        {{"render", Lib("thresher"), "-o", Dir() + "no_such_folder/out.wav"}, 1, "cannot write audio file"},
        {{"render", Lib("reelix"), "--wav-pin", "Left Out"}, 2, "give -o FILE"},
        {{"render", Lib("reelix"), "-o", Scratch("x.wav"), "--wav-pin", "Gate"}, 2, "no output pin named \"Gate\""},
        {{"render", Lib("thresher"), "--length", "1000000s"}, 2, "runs past the host's 32-bit sample clock"},
        {{"render", Lib("thresher"), "--length", "5000000000"}, 2, "4294967295 samples"},
        {{"render", Lib("thresher"), "--length", "auto"}, 2, "give an --audio or --midi file"},
        {{"render", Lib("thresher"), "--length", "30s1m"}, 2, "does not parse"},
        // A file the WAV player cannot play is refused by name and reason.
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/none.wav"}, 2, "does not exist"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata"}, 2, "is no regular file"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/tone_mono_48000.raw"}, 2,
         "no WAV file"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/s24.wav"}, 2,
         "is no 16-bit PCM WAV of one or two channels"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/u8.wav"}, 2, "is no 16-bit PCM WAV"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/float32.wav"}, 2, "is no 16-bit PCM WAV"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/three_channels.wav"}, 2,
         "is no 16-bit PCM WAV"},
    };
    for (const auto& c : cases) {
        const Result result = Tbhost(c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
    }
}

TEST(Tool, RendersTheThresholdRuleIntoAWavFile) {
    const std::string out = Scratch("thresher.wav");
    const Result constant = Tbhost({"render", Lib("thresher"), "--length", "1000", "--set", "Input=5V", "--set",
                                    "Threshold=raw:0.25", "-o", out});
    ASSERT_EQ(0, constant.exit_code) << constant.output;
    EXPECT_NE(std::string::npos, constant.output.find("peak 0.5")) << constant.output;
    const auto channels = ReadChannels(out);
    ASSERT_EQ(1u, channels.size());
    ASSERT_EQ(1000u, channels[0].size());
    for (float v : channels[0]) ASSERT_EQ(0.5f, v);

    const std::string tone = Dir() + "testdata/tone_mono_48000.wav";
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
    const Result result = Tbhost({"render", Lib("hushlatch"), "--length", "300", "--block", "64", "--set",
                                  "in=raw:0.75", "--set", "Mode=onesample", "--set", "Kill value=-2V", "--step",
                                  "gate=5V@100", "--connect", "gate", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const std::vector<float> output = ReadChannels(out)[0];
    ASSERT_EQ(300u, output.size());
    for (size_t k = 0; k < output.size(); ++k) ASSERT_EQ(k == 100 ? -0.2f : 0.75f, output[k]) << k;
}

TEST(Tool, RendersMidiThroughTheFilterAndTheSwitch) {
    const std::string in = Scratch("in.mid");
    WriteMidiFile(in, {{{0, 0x643C90}, {480, 0x643C95}, {960, 0x003C85}, {961, 0x643C91}, {970, 0xF8}}}, 48000);
    const std::string filtered = Scratch("filtered.mid");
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
    EXPECT_EQ(0xF8, passed[2].word);  // system messages always pass
    EXPECT_EQ(970, passed[2].sample);

    const std::string routed = Scratch("routed.mid");
    const Result fanrout = Tbhost({"render", Lib("fanrout"), "--length", "0.1s", "--midi", "MIDI In=" + in, "--set",
                                   "Select=2", "--midi-output", routed});
    ASSERT_EQ(0, fanrout.exit_code) << fanrout.output;
    EXPECT_NE(std::string::npos, fanrout.output.find("\"spare\" (pin 3): 5 messages")) << fanrout.output;
}

TEST(Tool, RendersTheWavPlayer) {
    const std::string out = Scratch("reelix.wav");
    const std::string file = Dir() + "testdata/ramp_mono_48000.wav";
    const Result result = Tbhost({"render", Lib("reelix"), "--rate", "48000", "--length", "2000", "--set",
                                  "Wave File in=" + file, "--set", "Gate=5V", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const auto channels = ReadChannels(out);
    ASSERT_EQ(3u, channels.size());
    const std::vector<float> frames = ReadChannels(file)[0];
    // The gate's Changed event selects the mode function at sample 0; the
    // output trails the position by one frame.
    for (size_t k = 2; k < 2000; ++k) ASSERT_EQ(frames[k - 1], channels[0][k]) << k;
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
        std::vector<std::string> args = {"render", Lib("hushlatch"), "--length", "100", "--set", "in=raw:0.8", "-o", out};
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
    const Result result = Tbhost({"render", Lib("hushlatch"), "--length", "200", "--block", "64", "--step",
                                  "in=5V@100", "--connect", "gate", "-o", out});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const std::vector<float> output = ReadChannels(out)[0];
    ASSERT_EQ(200u, output.size());
    for (size_t k = 0; k < output.size(); ++k) ASSERT_EQ(k < 100 ? 0.1f : 0.5f, output[k]) << k;
}

TEST(Tool, AnEnumerationDefaultIsItsValue) {
    // The filter's "Channel Min" default "1" is the value 1: a message on the
    // first channel (nibble 0) is dropped unless the label "1" is chosen.
    const std::string in = Scratch("channels.mid");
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
        EXPECT_NE(std::string::npos, result.output.find(std::string("\"MIDI Out\" (pin 8): ") + c.says)) << result.output;
    }
}

TEST(Tool, ATextStepTakesEffectAtItsSample) {
    // The player loads the file at the step, in the middle of a block: its
    // output is the output of a file given from sample 0, 100 samples later.
    const std::string file = "Wave File in=" + Dir() + "testdata/ramp_mono_48000.wav";
    const std::string from_start = Scratch("text_at_0.wav"), stepped = Scratch("text_at_100.wav");
    for (const auto& run : {std::make_pair(from_start, file + "@0"), std::make_pair(stepped, file + "@100")}) {
        const Result result = Tbhost({"render", Lib("reelix"), "--length", "600", "--block", "256", "--set", "Gate=5V",
                                      "--step", run.second, "-o", run.first});
        ASSERT_EQ(0, result.exit_code) << result.output;
    }
    const auto early = ReadChannels(from_start), late = ReadChannels(stepped);
    for (size_t channel = 0; channel < 3; ++channel) {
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
    EXPECT_EQ(1, result.exit_code) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("the module reads at most 299")) << result.output;
}

TEST(Tool, MidiKeepsEverySampleThroughARenderAndBack) {
    for (int32_t rate : {44100, 48000, 96000}) {
        // Neighbours, repeats at one sample, all channels, long gaps, and
        // system messages (timing clocks), which always pass.
        std::vector<tbtool::TimedMidi> messages;
        int64_t sample = 0;
        for (int i = 0; i < 400; ++i) {
            sample += i % 5 == 0 ? 0 : i % 7 == 0 ? 12345 : 1 + i % 3;
            const int32_t note = 0x90 | (i % 16) | (i % 128) << 8 | ((i * 7) % 128) << 16;
            messages.push_back({sample, i % 11 == 0 ? 0xF8 : note});
        }
        const std::string in = Scratch("round_trip_in.mid"), out = Scratch("round_trip_out.mid");
        WriteMidiFile(in, {messages}, rate);
        const Result result = Tbhost({"render", Lib("sievo"), "--rate", std::to_string(rate), "--length",
                                      std::to_string(sample + 1), "--midi", "MIDI In=" + in, "--set", "Channel Min=1",
                                      "--midi-output", out});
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
        EXPECT_EQ(2, result.exit_code) << c.name << ": " << result.output;
        EXPECT_NE(std::string::npos, result.output.find(path + ": " )) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
    }
    // A track without End-of-Track ends with its chunk.
    const std::string open_end = Scratch("no_end_of_track.mid");
    WriteBytes(open_end, header + std::string("MTrk\0\0\0\x08\0\x90\x3C\x64\x60\x80\x3C\0", 16));
    const Result result = Tbhost({"render", Lib("sievo"), "--length", "auto", "--midi", "MIDI In=" + open_end,
                                  "--set", "Channel Min=1"});
    EXPECT_EQ(0, result.exit_code) << result.output;
    EXPECT_NE(std::string::npos, result.output.find("rendered 4801 samples")) << result.output;  // the last at 0.1 s
    EXPECT_NE(std::string::npos, result.output.find("\"MIDI Out\" (pin 8): 2 messages")) << result.output;
}

TEST(Tool, NonFiniteOutputFailsTheRenderUnlessAllowed) {
    const std::vector<std::string> args = {"render", Lib("hushlatch"), "--length", "10", "--set", "in=raw:nan",
                                           "--connect", "gate"};
    const Result failed = Tbhost(args);
    EXPECT_EQ(1, failed.exit_code) << failed.output;
    EXPECT_NE(std::string::npos, failed.output.find("10 samples that are not finite")) << failed.output;
    std::vector<std::string> allowed = args;
    allowed.push_back("--allow-non-finite");
    EXPECT_EQ(0, Tbhost(allowed).exit_code);
}

TEST(Tool, VersionQuietJsonLengthsAndChosenOutputs) {
    const Result version = Tbhost({"--version"});
    EXPECT_EQ(0, version.exit_code);
    EXPECT_EQ("tbhost 1.0.0\n", version.output);

    const Result quiet = Tbhost({"render", Lib("thresher"), "--length", "100", "-q"});
    EXPECT_EQ(0, quiet.exit_code);
    EXPECT_EQ("", quiet.output);

    const Result json = Tbhost({"render", Lib("thresher"), "--rate", "1000", "--length", "1m30s", "--set",
                                "Input=5V", "--json"});
    ASSERT_EQ(0, json.exit_code) << json.output;
    const nlohmann::json summary = nlohmann::json::parse(json.out);
    EXPECT_EQ(90000, summary["samples"]);
    EXPECT_EQ("Output", summary["audio"][0]["pin"]);
    EXPECT_DOUBLE_EQ(0.5, summary["audio"][0]["peak"].get<double>());

    // --length auto: until the audio file ends (0.5 s at 48 kHz).
    const std::string out = Scratch("chosen.wav");
    const Result automatic = Tbhost({"render", Lib("thresher"), "--length", "auto", "--audio",
                                     "Input=" + Dir() + "testdata/tone_mono_48000.wav", "-o", out});
    ASSERT_EQ(0, automatic.exit_code) << automatic.output;
    EXPECT_EQ(24000u, ReadChannels(out)[0].size());

    // Only the position output, of the player's three.
    const Result chosen = Tbhost({"render", Lib("reelix"), "--length", "500", "--set",
                                  "Wave File in=" + Dir() + "testdata/ramp_mono_48000.wav", "--set", "Gate=5V", "-o",
                                  out, "--wav-pin", "File Pos"});
    ASSERT_EQ(0, chosen.exit_code) << chosen.output;
    const auto channels = ReadChannels(out);
    ASSERT_EQ(1u, channels.size());
    EXPECT_GT(channels[0][499], channels[0][100]);
}

// The libraries of the 32-bit and Win32 builds, reached from this native
// tbhost through their runners. scripts/test builds every preset and sets
// TB_REQUIRE_ALL_BUILDS, so that there a missing build fails instead of
// skipping.
namespace {

struct ForeignBuild {
    const char* label;
    const char* presets[2];
    const char* extension;
};

const ForeignBuild kForeignBuilds[] = {{"32-bit Linux", {"x86-release", "x86"}, ".so"},
                                       {"Win32", {"win32-release", "win32"}, ".dll"}};

// The bin directory of the build's first preset that holds its libraries
// and its runner, as tbhost searches them; empty when none does.
std::string ForeignBin(const ForeignBuild& build) {
    for (const char* preset : build.presets) {
        const std::string bin = Dir() + "../../" + preset + "/bin/";
        const std::string runner = bin + (std::string(build.extension) == ".dll" ? "tbrunner.exe" : "tbrunner");
        if (std::filesystem::exists(bin + "hushlatch" + build.extension) && std::filesystem::exists(runner)) return bin;
    }
    return std::string();
}

// The summary lines that depend on the module alone (not on file names).
std::string SummaryOf(const std::string& output) {
    std::istringstream lines(output);
    std::string kept;
    for (std::string line; std::getline(lines, line);)
        if (line.compare(0, 6, "wrote ") != 0) kept += line + "\n";
    return kept;
}

struct ForeignLibraries {
    ForeignBuild build;
    std::string bin;
};

// The foreign builds present beside this one; each one missing is noted, and
// fails the test where TB_REQUIRE_ALL_BUILDS is set.
std::vector<ForeignLibraries> PresentForeignBuilds() {
    std::vector<ForeignLibraries> present;
    for (const ForeignBuild& build : kForeignBuilds) {
        const std::string bin = ForeignBin(build);
        if (!bin.empty()) {
            present.push_back({build, bin});
            continue;
        }
        if (std::getenv("TB_REQUIRE_ALL_BUILDS") != nullptr) ADD_FAILURE() << "no " << build.label << " build";
        std::cout << "[ SKIPPED  ] no " << build.label << " build beside this one\n";
    }
    return present;
}

}  // namespace

TEST(ToolOnForeignLibraries, DescribesThemAsTheNativeBuildDescribesItsOwn) {
    for (const auto& [build, bin] : PresentForeignBuilds()) {
        for (const auto& m : kModules) {
            const Result native = Tbhost({"describe", "--json", Lib(m.module)});
            const Result foreign = Tbhost({"describe", "--json", bin + m.module + build.extension});
            ASSERT_EQ(0, foreign.exit_code) << build.label << " " << m.module << ": " << foreign.output;
            EXPECT_EQ(nlohmann::json::parse(native.out), nlohmann::json::parse(foreign.out))
                << build.label << " " << m.module;
        }
        const Result text = Tbhost({"describe", bin + "sievo" + build.extension});
        EXPECT_EQ(Tbhost({"describe", Lib("sievo")}).out, text.out) << build.label;
    }
}

TEST(ToolOnForeignLibraries, RendersTheSameSamplesAndMessagesAsTheNativeBuild) {
    const std::string midi = Scratch("foreign_in.mid");
    WriteMidiFile(midi, {{{0, 0x643C90}, {480, 0x643C95}, {960, 0x003C85}, {1440, 0x7F4091}}}, 48000);
    const struct {
        const char* module;
        std::vector<std::string> args;
        const char* output;  // -o or --midi-output
    } renders[] = {
        {"thresher", {"--length", "3000", "--block", "100", "--rate", "auto", "--audio",
                      "Input=" + Dir() + "testdata/noise_mono_44100.wav",
                      "--step", "Threshold=1V@1000", "--step", "Threshold=-2V@2000"}, "-o"},
        {"hushlatch", {"--length", "300", "--block", "64", "--set", "in=raw:0.75", "--set", "Mode=delaylatch",
                       "--step", "gate=5V@100", "--step", "gate=0V@200"}, "-o"},
        {"reelix", {"--length", "4000", "--set", "Wave File in=" + Dir() + "testdata/noise_stereo_48000.wav", "--set",
                    "Gate=5V", "--step", "Direction=Rev@1500", "--set", "Repeat=On"}, "-o"},
        {"sievo", {"--length", "0.1s", "--midi", "MIDI In=" + midi, "--set", "Channel Min=2"}, "--midi-output"},
    };
    for (const auto& [build, bin] : PresentForeignBuilds()) {
        for (const auto& r : renders) {
            const std::string stem = std::string(r.module) + (std::string(r.output) == "-o" ? ".wav" : ".mid");
            const std::string native_file = Scratch("native_" + stem);
            const std::string foreign_file = Scratch(std::string(build.extension + 1) + "_" + stem);
            std::vector<std::string> native_args = {"render", Lib(r.module)};
            std::vector<std::string> foreign_args = {"render", bin + r.module + build.extension};
            for (const std::string& arg : r.args) {
                native_args.push_back(arg);
                foreign_args.push_back(arg);
            }
            native_args.insert(native_args.end(), {r.output, native_file});
            foreign_args.insert(foreign_args.end(), {r.output, foreign_file});
            const Result native = Tbhost(native_args);
            const Result foreign = Tbhost(foreign_args);
            ASSERT_EQ(0, native.exit_code) << native.output;
            ASSERT_EQ(0, foreign.exit_code) << build.label << " " << r.module << ": " << foreign.output;
            EXPECT_EQ(SummaryOf(native.out), SummaryOf(foreign.out)) << build.label << " " << r.module;
            if (std::string(r.output) == "-o") {
                EXPECT_EQ(ReadChannels(native_file), ReadChannels(foreign_file)) << build.label << " " << r.module;
            } else {
                const auto native_midi = tbtool::ReadMidiFile(native_file, 48000).messages;
                const auto foreign_midi = tbtool::ReadMidiFile(foreign_file, 48000).messages;
                EXPECT_FALSE(native_midi.empty());
                ASSERT_EQ(native_midi.size(), foreign_midi.size()) << build.label;
                for (size_t k = 0; k < native_midi.size(); ++k) {
                    EXPECT_EQ(native_midi[k].word, foreign_midi[k].word) << build.label << " " << k;
                    EXPECT_EQ(native_midi[k].sample, foreign_midi[k].sample) << build.label << " " << k;
                }
            }
        }
    }
}

TEST(ToolOnForeignLibraries, ErrorsNameTheLibraryAndTheRunner) {
    const std::string text_file = Scratch("not_a_library.dll");
    std::ofstream(text_file) << "hello";
    const Result not_a_library = Tbhost({"describe", text_file});
    EXPECT_EQ(1, not_a_library.exit_code);
    EXPECT_NE(std::string::npos, not_a_library.output.find("is no library (neither ELF nor PE)")) << not_a_library.output;
    for (const auto& [build, bin] : PresentForeignBuilds()) {
        const std::string library = bin + "thresher" + build.extension;
        const Result missing = Tbhost({"render", library, "--runner", Dir() + "no_such_runner"});
        EXPECT_EQ(1, missing.exit_code) << missing.output;
        EXPECT_NE(std::string::npos, missing.output.find("--runner " + Dir() + "no_such_runner: no such file"))
            << missing.output;
        // A runner that is no runner of that platform ends at once.
        const Result wrong = Tbhost({"describe", library, "--runner", "/bin/false"});
        EXPECT_EQ(1, wrong.exit_code) << wrong.output;
        EXPECT_NE(std::string::npos, wrong.output.find("could not describe " + library)) << wrong.output;
        const Result wrong_bridge = Tbhost({"render", library, "--runner", "/bin/false"});
        EXPECT_EQ(1, wrong_bridge.exit_code) << wrong_bridge.output;
        EXPECT_NE(std::string::npos, wrong_bridge.output.find("serving " + library + " ended")) << wrong_bridge.output;
        // A module that crashes ends its runner, not tbhost.
        const std::string crashing = bin + "tbbroken_crash" + build.extension;
        const Result crash = Tbhost({"render", crashing, "--length", "30", "--block", "1"});
        EXPECT_EQ(1, crash.exit_code) << crash.output;
        // How it ended is the platform's to say: wine usually reports exit code 5, but under load its
        // debugger may end the process with 0.
        EXPECT_NE(std::string::npos, crash.output.find("serving " + crashing + " ended ")) << crash.output;
        EXPECT_NE(std::string::npos, crash.output.find("while processing a block")) << crash.output;
    }
}

// A library's path on the runner's command line: as given, but by drive Z:
// for wine's runner.
std::string PathAsRunnerSeesIt(const std::string& library) {
    if (library.size() < 4 || library.compare(library.size() - 4, 4, ".dll") != 0) return library;
    std::string path = std::filesystem::absolute(library).lexically_normal().string();
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

// Whether a process whose command line holds `text` runs.
bool ProcessRunsWith(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string command((std::istreambuf_iterator<char>(cmdline)), {});
        if (command.find(text) != std::string::npos) return true;
    }
    return false;
}

// A module that hangs in a bridged call costs its runner, never tbhost: the
// time limit ends the runner, and the error names the library, what it was
// doing, the limit and how to allow longer.
TEST(ToolOnForeignLibraries, AModuleThatHangsEndsItsRunnerAtTheTimeLimit) {
    // A render's limit is on each call, and the calls before the hang must
    // fit in it on a loaded machine; a describe has one call.
    const struct {
        const char* module;
        std::vector<std::string> args;
        const char* limit;
        const char* doing;
    } hangs[] = {
        {"tbbroken_hang", {"render", "--length", "30", "--block", "1"}, "5", "processing a block"},
        {"tbbroken_describe_hang", {"describe"}, "1.5", "describing the module"},
        {"tbbroken_describe_hang", {"render", "--length", "30"}, "1.5", "describing the module"},
    };
    for (const auto& [build, bin] : PresentForeignBuilds()) {
        for (const auto& h : hangs) {
            const std::string library = bin + h.module + build.extension;
            std::vector<std::string> args = h.args;
            args.insert(args.begin() + 1, library);
            args.insert(args.end(), {"--timeout", h.limit});
            const Result hung = Tbhost(args);
            EXPECT_EQ(1, hung.exit_code) << hung.output;
            EXPECT_NE(std::string::npos, hung.output.find("tbhost: error: " + library + " timed out: its runner "))
                << hung.output;
            EXPECT_NE(std::string::npos,
                      hung.output.find(std::string(" gave no answer within ") + h.limit + " s while " + h.doing +
                                       " and was ended (give --timeout SECONDS to allow longer)"))
                << hung.output;
            EXPECT_FALSE(ProcessRunsWith(PathAsRunnerSeesIt(library))) << build.label << " " << h.module;
        }
    }
}
