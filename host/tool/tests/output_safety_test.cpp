// What tbhost owes a user's files and streams: reports that are written
// whatever happens to a library, that parse whatever bytes a path holds,
// and write errors that fail the command.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>

namespace {

using tooltest::Contains;
using tooltest::Dir;
using tooltest::Lib;
using tooltest::ReadBytes;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Shell;
using tooltest::Tbhost;
using tooltest::WriteBytes;

// Enough of a Win32 DLL for tbhost to send it to a Win32 runner.
std::string Win32DllHeader() {
    std::string header(64 + 24, '\0');
    header.replace(0, 2, "MZ");
    header[0x3c] = 64;  // where the PE header starts
    header.replace(64, 4, std::string("PE\0\0", 4));
    header[64 + 4] = '\x4c';  // machine i386 (0x14c)
    header[64 + 5] = '\x01';
    header[64 + 23] = '\x20';  // characteristics: a DLL (0x2000)
    const std::string path = Scratch("unserved.dll");
    WriteBytes(path, header);
    return path;
}

// A 32-bit ELF shared library header for this 64-bit tbhost.
std::string Linux32Header() {
    std::string header(64, '\0');
    header.replace(0, 4,
                   "\x7f"
                   "ELF");
    header[4] = 1;   // 32-bit
    header[5] = 1;   // little-endian
    header[16] = 3;  // a shared object
    header[18] = 3;  // i386
    const std::string path = Scratch("unserved32.so");
    WriteBytes(path, header);
    return path;
}

std::string NonExecutableFile() {
    const std::string path = Scratch("not_a_program");
    WriteBytes(path, "#!/bin/sh\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    return path;
}

}  // namespace

// A runner that cannot start costs its library's checks, with the reason;
// the next library is still checked and both reports are written.
TEST(OutputSafety, ARunnerThatCannotStartFailsItsLibraryAndTheRunGoesOn) {
    const struct {
        const char* label;
        std::string library;
        std::vector<std::string> runner;
        Shell shell;
        const char* reason;
    } cases[] = {
        {"no wine on PATH",
         Win32DllHeader(),
         {"--runner", Dir() + "tbrunner"},
         {"PATH=/nonexistent ", ""},
         "cannot start wine"},
        {"a runner that is no program", Linux32Header(), {"--runner", NonExecutableFile()}, {}, "cannot start "},
    };
    for (const auto& c : cases) {
        const std::string junit = Scratch("unstartable.xml");
        std::remove(junit.c_str());
        std::vector<std::string> args = {"validate", "--json", "--junit",   junit,
                                         "--seed",   "4",      "--include", "record,pin-descriptions"};
        args.insert(args.end(), c.runner.begin(), c.runner.end());
        args.insert(args.end(), {c.library, Lib("thresher")});
        const Result result = Tbhost(args, c.shell);
        EXPECT_EQ(1, result.exit_code) << c.label << ": " << result.output;
        const nlohmann::json report = nlohmann::json::parse(result.out, nullptr, false);
        ASSERT_TRUE(report.is_object()) << c.label << ": " << result.output;
        ASSERT_EQ(2u, report["libraries"].size()) << c.label;
        const nlohmann::json& checks = report["libraries"][0]["checks"];
        EXPECT_EQ("fail", checks[0]["status"]) << c.label;
        EXPECT_TRUE(Contains(checks[0]["detail"].get<std::string>(), c.reason)) << c.label << ": " << checks[0];
        EXPECT_EQ("skip", checks[1]["status"]) << c.label;
        EXPECT_TRUE(report["libraries"][1]["passed"]) << c.label;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile(junit.c_str())) << c.label;
    }
}

// Reports hold any path: bytes that are no UTF-8 and control characters
// are escaped, and both reports parse.
TEST(OutputSafety, ReportsParseWhateverBytesAPathHolds) {
    const std::string odd = Scratch("caf\xE9 \x01.so");
    std::filesystem::copy_file(Lib("thresher"), odd, std::filesystem::copy_options::overwrite_existing);
    const std::string junit = Scratch("odd_path.xml");
    const Result result = Tbhost({"validate", "--json", "--junit", junit, "--include", "record", odd});
    ASSERT_EQ(0, result.exit_code) << result.output;
    const nlohmann::json report = nlohmann::json::parse(result.out);
    EXPECT_EQ(Scratch("caf\\xE9 \x01.so"), report["libraries"][0]["library"]);  // JSON holds control characters
    tinyxml2::XMLDocument doc;
    ASSERT_EQ(tinyxml2::XML_SUCCESS, doc.LoadFile(junit.c_str())) << ReadBytes(junit);
    const tinyxml2::XMLElement* suite = doc.FirstChildElement("testsuites")->FirstChildElement("testsuite");
    EXPECT_EQ(Scratch("caf\\xE9 \\x01.so"), suite->Attribute("name"));
}

// A full disk or a closed pipe fails the command with a message; a closed
// stdout ends a validation at once instead of running every check.
TEST(OutputSafety, WriteErrorsFailTheCommand) {
    const struct {
        std::vector<std::string> args;
        std::string after;
        const char* says;
    } cases[] = {
        {{"validate", "--include", "record", Lib("thresher")}, ">/dev/full", "cannot write the results: No space left"},
        {{"validate", "--json", "--include", "record", Lib("thresher")},
         ">/dev/full",
         "cannot write to stdout: No space left"},
        {{"validate", "--junit", "/dev/full", "--include", "record", Lib("thresher")},
         "",
         "cannot write the JUnit report /dev/full: No space left"},
        {{"describe", Lib("sievo")}, ">/dev/full", "cannot write to stdout: No space left"},
    };
    for (const auto& c : cases) {
        const Result result = Tbhost(c.args, {"", c.after});
        EXPECT_EQ(1, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
    }
    const std::string status = Scratch("head_status.txt");
    const Result headed = Tbhost({"validate", Lib("hushlatch"), Lib("sievo"), Lib("reelix")},
                                 {"{ ", "; echo $? >" + tooltest::Quote(status) + "; } | head -1"});
    EXPECT_EQ("1\n", ReadBytes(status)) << headed.output;
    EXPECT_TRUE(Contains(headed.output, "cannot write the results: Broken pipe")) << headed.output;
}

TEST(OutputSafety, TheRepeatLineReadsBackInTheShell) {
    const std::string folder = Scratch("it's here/");
    std::filesystem::create_directories(folder);
    const std::string crash = folder + "crash.so";
    std::filesystem::copy_file(Lib("tbbroken_crash"), crash, std::filesystem::copy_options::overwrite_existing);
    const Result result = Tbhost({"validate", "--seed", "77", "--include", "random-driving", crash});
    EXPECT_EQ(1, result.exit_code);
    EXPECT_TRUE(Contains(result.output, "--include random-driving '" + Scratch("it'\\''s here/crash.so") + "'\n"))
        << result.output;
}

namespace {

const char kPrecious[] = "precious bytes";

// A file that a render must not touch.
std::string PreciousFile(const std::string& name) {
    const std::string path = Scratch(name);
    WriteBytes(path, kPrecious);
    return path;
}

// No temporary file is left beside the outputs.
bool ScratchHoldsTemporaryFiles() {
    for (const auto& entry : std::filesystem::directory_iterator(Scratch("")))
        if (Contains(entry.path().filename().string(), ".tbhost-")) return true;
    return false;
}

}  // namespace

// A refused or failed render leaves an existing file as it was, and an
// output that is one of the inputs (under any name) is refused.
TEST(OutputSafety, ARenderThatDoesNotSucceedLeavesExistingFilesAlone) {
    const std::string precious = PreciousFile("precious.wav");
    const std::string tone = Scratch("tone_input.wav");
    std::filesystem::copy_file(Dir() + "testdata/tone_mono_48000.wav", tone,
                               std::filesystem::copy_options::overwrite_existing);
    const std::string linked = Scratch("linked_to_tone.wav");
    std::remove(linked.c_str());
    std::filesystem::create_hard_link(tone, linked);
    const std::string tone_bytes = ReadBytes(tone);
    const std::string library = Scratch("thresher_copy.so");
    std::filesystem::copy_file(Lib("thresher"), library, std::filesystem::copy_options::overwrite_existing);
    // A picture's name that leads to the audio output: writing both would
    // leave one of them.
    const std::string picture_link = Scratch("picture_link.png");
    std::remove(picture_link.c_str());
    std::filesystem::create_symlink(precious, picture_link);
    const std::string patch = Scratch("records_precious.toml");
    tooltest::WriteBytes(patch, "length = \"0.1s\"\n[[module]]\nname = \"cut\"\nlibrary = \"" + Lib("thresher") +
                                    "\"\n[[record]]\npins = [\"cut.Output\"]\nfile = \"" + precious + "\"\n");
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"render", Lib("thresher"), "-o", precious, "--midi-output", Scratch("x.mid")}, "no MIDI outputs"},
        {{"render", Lib("hushlatch"), "-o", precious, "--set", "in=raw:nan", "--connect", "gate"},
         "no output file was written"},
        {{"render", Lib("thresher"), "--audio", "Input=" + tone, "-o", tone}, "that file is also an input"},
        {{"render", Lib("thresher"), "--audio", "Input=" + Scratch("./tone_input.wav"), "-o", tone},
         "that file is also an input"},
        {{"render", Lib("thresher"), "--audio", "Input=" + tone, "-o", linked}, "that file is also an input"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + tone, "-o", tone}, "that file is also an input"},
        {{"render", library, "-o", library}, "that file is also an input"},
        {{"render", Lib("thresher"), "-o", precious, "--plot", picture_link}, "name the same file"},
        {{"patch", patch, "--plot", picture_link}, "name the same file"},
    };
    for (const auto& c : cases) {
        const Result result = Tbhost(c.args);
        EXPECT_NE(0, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
        EXPECT_TRUE(ReadBytes(precious) == kPrecious) << result.output;
        EXPECT_TRUE(ReadBytes(tone) == tone_bytes) << result.output;
    }
    EXPECT_FALSE(ScratchHoldsTemporaryFiles());
    // A render that succeeds replaces the file, and keeps its permissions.
    std::filesystem::permissions(precious, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_EQ(0, Tbhost({"render", Lib("thresher"), "--length", "100", "-o", precious}).exit_code);
    EXPECT_EQ(100u, tooltest::ReadChannels(precious)[0].size());
    EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
              std::filesystem::status(precious).permissions());
}

TEST(OutputSafety, OutputNamesThatCannotBeWrittenAsAskedAreRefused) {
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } cases[] = {
        {{"render", Lib("thresher"), "-o", ""}, 2, "give a file name, or - for stdout"},
        {{"render", Lib("sievo"), "--midi-output", ""}, 2, "give a file name, or - for stdout"},
        {{"validate", "--junit", "", Lib("sievo")}, 2, "give a file name, or - for stdout"},
        {{"render", Lib("thresher"), "-o", Scratch("out.flac")}, 2, "tbhost writes WAV files only"},
        {{"render", Lib("thresher"), "-o", Scratch("")}, 2, "is a directory"},
        {{"render", Lib("fanrout"), "--midi-output", "-", "-o", "-"}, 2, "no audio outputs"},
        {{"render", Lib("thresher"), "-o", "/dev/full"}, 1, "cannot write /dev/full: No space left on device"},
    };
    for (const auto& c : cases) {
        const Result result = Tbhost(c.args);
        EXPECT_EQ(c.exit_code, result.exit_code) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
    }
    EXPECT_FALSE(std::filesystem::exists(Scratch("out.flac")));
    EXPECT_TRUE(Contains(Tbhost({"--help"}).output, "2 bad usage"));
}

// As in sox: the audio on stdout, the summary on stderr, or the JSON
// summary in its own file.
TEST(OutputSafety, StdoutCarriesTheAudioAndTheSummaryGoesElsewhere) {
    const std::string received = Scratch("from_stdout.wav");
    const struct {
        const char* output;
        std::string after;
    } sinks[] = {{"-", ">" + received}, {"/dev/stdout", ">" + received}, {"-", "| cat >" + received}};
    for (const auto& sink : sinks) {
        std::remove(received.c_str());
        const Result result =
            Tbhost({"render", Lib("thresher"), "--length", "1000", "--set", "Input=5V", "--json", "-o", sink.output},
                   {"", sink.after});
        ASSERT_EQ(0, result.exit_code) << sink.after << ": " << result.output;
        const nlohmann::json summary = nlohmann::json::parse(result.output);  // stderr alone
        EXPECT_EQ(1000, summary["samples"]) << sink.after;
        const auto channels = tooltest::ReadChannels(received);
        ASSERT_EQ(1u, channels.size()) << sink.after;
        EXPECT_EQ(std::vector<float>(1000, 0.5f), channels[0]) << sink.after;
    }
    const std::string json = Scratch("summary.json");
    const Result to_file =
        Tbhost({"render", Lib("thresher"), "--length", "10", "--json=" + json, "-o", "-"}, {"", ">/dev/null"});
    ASSERT_EQ(0, to_file.exit_code) << to_file.output;
    EXPECT_EQ(10, nlohmann::json::parse(ReadBytes(json))["samples"]);
}

// Ctrl-C or SIGTERM stops the render at a block's end: the output keeps
// the samples rendered, with a header that counts them, and says so.
TEST(OutputSafety, AnInterruptedRenderKeepsAValidPartialOutput) {
    const struct {
        const char* signal;
        int exit_code;
    } cases[] = {{"INT", 130}, {"TERM", 143}};
    for (const auto& c : cases) {
        const std::string out = PreciousFile("interrupted.wav");
        const std::string status = Scratch("interrupted_status.txt");
        // Until the output has grown past its first blocks (for at most 30 s).
        const std::string wait_for_samples = "for i in $(seq 600); do [ -n \"$(find " + tooltest::Quote(Scratch("")) +
                                             " -name '.interrupted.wav.tbhost-*' -size +100k)\" ] && break; "
                                             "sleep 0.05; done";
        const Result result =
            Tbhost({"render", Lib("thresher"), "--length", "1h", "--block", "16", "--set", "Input=5V", "-o", out},
                   {"", "& " + wait_for_samples + "; kill -" + c.signal + " $!; wait $!; echo $? >" +
                            tooltest::Quote(status)});
        EXPECT_EQ(std::to_string(c.exit_code) + "\n", ReadBytes(status)) << result.output;
        std::smatch said;
        ASSERT_TRUE(std::regex_search(result.output, said, std::regex("after ([0-9]+) of 172800000 samples")))
            << result.output;
        EXPECT_TRUE(Contains(result.output, out + " is partial")) << result.output;
        const auto channels = tooltest::ReadChannels(out);
        ASSERT_EQ(1u, channels.size());
        EXPECT_EQ(std::stoul(said[1]), channels[0].size());
        EXPECT_EQ(std::vector<float>(channels[0].size(), 0.5f), channels[0]);
        EXPECT_FALSE(ScratchHoldsTemporaryFiles());
    }
}

// A module that crashes costs the render, in its runner (the default) or
// in tbhost's own process: the existing file stays, and what was rendered
// is kept beside it, finished, under the name the message gives.
TEST(OutputSafety, AModuleThatCrashesLeavesAFinishedPartialFileBeside) {
    std::vector<const char*> isolations = {"--isolate"};
#if !defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps the crash signals to itself.
    isolations.push_back("--no-isolate");
#endif
    for (const char* isolation : isolations) {
        const std::string precious = PreciousFile("before_crash.wav");
        const Result result = Tbhost({"render", Lib("tbbroken_crash"), isolation, "--length", "1s", "-o", precious});
        EXPECT_NE(0, result.exit_code) << isolation << ": " << result.output;
        EXPECT_TRUE(ReadBytes(precious) == kPrecious) << isolation;
        std::smatch kept;
        ASSERT_TRUE(std::regex_search(result.output, kept, std::regex("kept(, with a valid header,)? in (\\S+)")))
            << isolation << ": " << result.output;
        // The module crashes in its 21st processing call of 256 samples.
        EXPECT_EQ(20u * 256u, tooltest::ReadChannels(kept[2])[0].size()) << isolation;
        std::remove(kept[2].str().c_str());
    }
}

TEST(OutputSafety, DescribeEndsAModuleThatHangsAtTheTimeLimit) {
    const Result hang = Tbhost({"describe", "--timeout", "1", Lib("tbbroken_describe_hang")}, {"timeout 60 ", ""});
    EXPECT_EQ(1, hang.exit_code) << hang.output;
    EXPECT_TRUE(Contains(hang.output, "timed out: its runner " + Dir() + "tbrunner gave no answer within 1 s"))
        << hang.output;
}
