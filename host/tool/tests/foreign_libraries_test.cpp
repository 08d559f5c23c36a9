// tbhost on the libraries of the 32-bit and Win32 builds.
#include "host/tool/runners/ChildProcess.h"
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using tooltest::Dir;
using tooltest::kModules;
using tooltest::Lib;
using tooltest::ReadChannels;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;
using tooltest::WriteMidiFile;

}  // namespace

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
        {"thresher",
         {"--length", "3000", "--block", "100", "--rate", "auto", "--audio",
          "Input=" + Dir() + "testdata/noise_mono_44100.wav", "--step", "Threshold=1V@1000", "--step",
          "Threshold=-2V@2000"},
         "-o"},
        {"hushlatch",
         {"--length", "300", "--block", "64", "--set", "in=raw:0.75", "--set", "Mode=delaylatch", "--step",
          "gate=5V@100", "--step", "gate=0V@200"},
         "-o"},
        {"reelix",
         {"--length", "4000", "--set", "Wave File in=" + Dir() + "testdata/noise_stereo_48000.wav", "--set", "Gate=5V",
          "--step", "Direction=Rev@1500", "--set", "Repeat=On"},
         "-o"},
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

// One patch of three builds: the native player into the threshold module
// and the gate-hold module of a foreign build records what an all-native
// patch records, statuses and gate steps at their samples included.
TEST(ToolOnForeignLibraries, RunInOnePatchWithNativeInstances) {
    const auto patch_of = [](const std::string& thresher, const std::string& hushlatch) {
        return "length = 4000\nblock = 64\n"
               "[[module]]\nname = \"player\"\nlibrary = \"reelix\"\n"
               "set = { \"Wave File in\" = \"" +
               Dir() + "testdata/noise_stereo_48000.wav\", Gate = \"5V\" }\n" +
               "[[module]]\nname = \"cut\"\nlibrary = \"" + thresher + "\"\nset = { Threshold = \"0.5V\" }\n" +
               "[[module]]\nname = \"hold\"\nlibrary = \"" + hushlatch +
               "\"\nconnect = [\"gate\"]\nsteps = [\"gate=5V@1000\", \"gate=0V@2000\"]\n"
               "[[wire]]\nfrom = \"player.Output L\"\nto = \"cut.Input\"\n"
               "[[wire]]\nfrom = \"cut.Output\"\nto = \"hold.in\"\n"
               "[[record]]\npins = [\"player.Output L\", \"cut.Output\", \"hold.Output\"]\nfile = \"chain.wav\"\n";
    };
    const std::string patch = Scratch("chain.toml");
    tooltest::WriteBytes(patch, patch_of("thresher", "hushlatch"));
    const Result native = Tbhost({"patch", patch});
    ASSERT_EQ(0, native.exit_code) << native.output;
    const auto native_channels = ReadChannels(Scratch("chain.wav"));
    for (const auto& [build, bin] : PresentForeignBuilds()) {
        tooltest::WriteBytes(patch, patch_of(bin + "thresher" + build.extension, bin + "hushlatch" + build.extension));
        const Result mixed = Tbhost({"patch", patch});
        ASSERT_EQ(0, mixed.exit_code) << build.label << ": " << mixed.output;
        EXPECT_EQ(SummaryOf(native.out), SummaryOf(mixed.out)) << build.label;
        EXPECT_EQ(native_channels, ReadChannels(Scratch("chain.wav"))) << build.label;
    }
}

TEST(ToolOnForeignLibraries, ErrorsNameTheLibraryAndTheRunner) {
    const std::string text_file = Scratch("not_a_library.dll");
    std::ofstream(text_file) << "hello";
    const Result not_a_library = Tbhost({"describe", text_file});
    EXPECT_EQ(1, not_a_library.exit_code);
    EXPECT_NE(std::string::npos, not_a_library.output.find("is no library (neither ELF nor PE)"))
        << not_a_library.output;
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
        // A check whose module crashes says so, and under wine what happened where.
        const Result crashed_check = Tbhost({"validate", "--include", "random-driving", crashing});
        EXPECT_EQ(1, crashed_check.exit_code) << crashed_check.output;
        EXPECT_NE(std::string::npos, crashed_check.output.find("CRASHED random-driving")) << crashed_check.output;
        if (std::string(build.extension) == ".dll") {
            EXPECT_NE(std::string::npos,
                      crashed_check.output.find(
                          "Unhandled exception: page fault on write access to 0x00000000 in 32-bit code"))
                << crashed_check.output;
            EXPECT_NE(std::string::npos, crashed_check.output.find(" in tbbroken_crash (")) << crashed_check.output;
        }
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

// The id of a process whose command line holds `text`; 0 when none runs.
pid_t ProcessWith(const std::string& text) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        std::string command;
        try {
            command.assign(std::istreambuf_iterator<char>(cmdline), std::istreambuf_iterator<char>());
        } catch (const std::ios_base::failure&) {
            continue;  // the process ended while its command line was read
        }
        if (command.find(text) != std::string::npos) return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
    }
    return 0;
}

bool ProcessRunsWith(const std::string& text) {
    return ProcessWith(text) != 0;
}

// Waits up to `seconds` for whether a process whose command line holds
// `text` runs to become `runs`; the answer at the end.
bool ProcessRunsWithAfter(const std::string& text, bool runs, double seconds) {
    for (double waited = 0.0; ProcessRunsWith(text) != runs && waited < seconds; waited += 0.1)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return ProcessRunsWith(text);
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

// tbhost killed while a check hangs takes the check's runner with it, so
// that no runner spins on (nor keeps a wine session up) after the run.
TEST(ToolOnForeignLibraries, ARunnerEndsWhenTbhostIsKilled) {
    std::vector<std::string> libraries = {Lib("tbbroken_hang")};
    for (const auto& [build, bin] : PresentForeignBuilds()) libraries.push_back(bin + "tbbroken_hang" + build.extension);
    for (const std::string& library : libraries) {
        tbtool::ChildProcess tbhost({Dir() + "tbhost", "validate", "--timeout", "61", "--include", "random-driving", library},
                                    tbtool::ChildStderr::Captured, 60.0);
        const std::string runner = std::string("run-check") + '\0' + PathAsRunnerSeesIt(library);
        ASSERT_TRUE(ProcessRunsWithAfter(runner, true, 30.0)) << library;
        const pid_t tbhost_pid = ProcessWith(std::string("validate\0--timeout\0" "61", 21));
        ASSERT_NE(0, tbhost_pid) << library;
        kill(tbhost_pid, SIGKILL);
        tbhost.Wait();
        EXPECT_FALSE(ProcessRunsWithAfter(runner, false, 10.0)) << library;
        if (const pid_t left = ProcessWith(runner)) kill(left, SIGKILL);
    }
}
