// tbhost patch, run as a user runs it: patch files in the scratch
// directory, whose libraries are the modules beside tbhost.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using tooltest::Contains;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;
using tooltest::WriteBytes;

const char kThresher[] = "[[module]]\nname = \"cut\"\nlibrary = \"thresher\"\n";  // lines 1 to 3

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
        {"unknown key", "lenght = 100\n" + std::string(kThresher), "1: unknown key \"lenght\" in the patch (did you mean \"length\"?)"},
        {"unknown module key", base + "sett = { Input = 1 }\n", "5: unknown key \"sett\" in [[module]] (did you mean \"set\"?)"},
        {"wrong value type", base + "add_pins = \"two\"\n", "5: add_pins takes a whole number"},
        {"unknown library", "length = 100\n[[module]]\nname = \"cut\"\nlibrary = \"thresh\"\n",
         "4: unknown module library \"thresh\" (did you mean \"thresher\"?)"},
        {"missing library file", "length = 100\n[[module]]\nname = \"cut\"\nlibrary = \"lib/none.so\"\n",
         "4: no module library at "},
        {"duplicate instance", base + "[[module]]\nname = \"cut\"\nlibrary = \"hushlatch\"\n",
         "6: two instances are named \"cut\""},
        {"unknown input pin", base + "set = { Treshold = \"1V\" }\n",
         "5: no input pin named \"Treshold\" (did you mean \"Threshold\"?)"},
        {"bad value", base + "set = { Threshold = \"loud\" }\n", "5: value \"loud\" for \"Threshold\" (pin 1) does not parse"},
        {"step past the end", base + "steps = [\"Threshold=1V@200\"]\n", "5: --step Threshold=1V@200 lies past the end"},
        {"two values at one sample", base + "set = { Threshold = 1 }\nsteps = [\"Threshold=2V@0\"]\n",
         "6: \"Threshold\" of cut gets two values at sample 0 (the other at line 5)"},
        {"auto length without files", std::string(kThresher) + record, "1: length \"auto\" runs until"},
        {"unknown instance", base + "[[wire]]\nfrom = \"cutt.Output\"\nto = \"cut.Input\"\n",
         "6: no instance named \"cutt\" (did you mean \"cut\"?)"},
        {"wire from an input", base + "[[wire]]\nfrom = \"cut.Input\"\nto = \"cut.Threshold\"\n",
         "6: \"Input\" of cut is an input, not an output"},
        {"wire to an output", base + gate + "[[wire]]\nfrom = \"gate.Output\"\nto = [\"cut.Output\"]\n",
         "10: \"Output\" of cut is an output, not an input"},
        {"wire between datatypes", base + "[[module]]\nname = \"f\"\nlibrary = \"sievo\"\n[[wire]]\n"
                                          "from = \"cut.Output\"\nto = \"f.MIDI In\"\n",
         "10: a wire joins pins of one kind, audio to audio or MIDI to MIDI; cut.Output is audio and f.MIDI In is MIDI"},
        {"wire without a pin", base + "[[wire]]\nfrom = \"cut\"\nto = \"cut.Input\"\n",
         "6: \"cut\" names no pin; write INSTANCE.PIN"},
        {"value on a wired input", base + "set = { Input = 1 }\n" + gate + "[[wire]]\nfrom = \"gate.Output\"\n"
                                                                          "to = \"cut.Input\"\n" + record,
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
