// What tbhost says to a command line it cannot follow.
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>

namespace {

using tooltest::Dir;
using tooltest::Lib;
using tooltest::Result;
using tooltest::Scratch;
using tooltest::Tbhost;

}  // namespace

// Each case is one tbhost run on a command line that must be refused. The expected exit code is 1
// where a file cannot be loaded or written or the library lacks its entry. It is 2 where the
// command line itself is wrong or asks for nothing to be done.
TEST(Tool, ErrorsAreClearAndNeverCrash) {
    // The misspelling cases follow DidYouMean's rule: "mode" against "Mode" is distance 0 with
    // case ignored, and "lach" against "latch" is 1, within max(1, 5/3) = 1. The length cases
    // cross the 32-bit sample clock: 5000000000 samples is more than 4294967295, the largest
    // unsigned 32-bit count.
    const struct {
        std::vector<std::string> args;
        int exit_code;
        // A substring rather than the whole message, so each case pins only the part that names
        // the reason. It is looked for in stdout and stderr joined, so the message may come on
        // either stream.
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
        {{"render", Lib("hushlatch"), "--set", "in=1", "--set", "in=2"},
         2,
         "--set in=1 and --set in=2 give \"in\" (pin 0) two values at sample 0"},
        {{"render", Lib("hushlatch"), "--set", "in=1", "--step", "in=2@0"}, 2, "two values at sample 0"},
        {{"render", Lib("hushlatch"), "--step", "in=1@5", "--step", "in=2@5"}, 2, "two values at sample 5"},
        {{"render", Lib("sievo"), "--set", "MIDI In=5"}, 2, "takes MIDI messages; give it a file with --midi"},
        {{"render", Lib("thresher"), "--length", "1s", "--step", "Input=1V@1s"}, 2, "lies past the end of the render"},
        {{"render", Lib("thresher"), "--audio", "Input=" + Dir() + "testdata/tone_mono_48000.wav", "--set", "Input=1V"},
         2,
         "takes an audio file and --set Input=1V"},
        // Requests that would do nothing are refused before rendering.
        {{"render", Lib("sievo"), "-o", Scratch("nothing.wav")}, 2, "the module has no audio outputs"},
        {{"render", Lib("thresher"), "--midi-output", Scratch("nothing.mid")}, 2, "the module has no MIDI outputs"},
        {{"render", Lib("sievo"), "--midi-output", Dir() + "no_such_folder/out.mid"},
         1,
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
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/tone_mono_48000.raw"},
         2,
         "no WAV file"},
        // ... with what it holds, and a conversion that gives a file it plays.
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/s24.wav"},
         2,
         "is no 16-bit PCM WAV of one or two channels, the only kind the module plays; it holds 1 channel of 24-bit "
         "PCM at 44100 Hz: convert it, as with sox IN -b 16 -e signed-integer OUT.wav"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/u8.wav"},
         2,
         "it holds 1 channel of unsigned 8-bit PCM"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/float32.wav"},
         2,
         "it holds 1 channel of 32-bit float"},
        {{"render", Lib("reelix"), "--set", "Wave File in=" + Dir() + "testdata/three_channels.wav"},
         2,
         "it holds 3 channels of 16-bit PCM at 44100 Hz (extensible WAV header): convert it, as with "
         "sox IN -b 16 -e signed-integer -c 2 OUT.wav"},
    };
    // EXPECT rather than ASSERT, so a failing case is reported and the remaining cases still run.
    for (const auto& c : cases) {
        const Result result = Tbhost(c.args);
        // On a failure the full output is printed, to show what tbhost said instead.
        EXPECT_EQ(c.exit_code, result.exit_code) << result.output;
        EXPECT_NE(std::string::npos, result.output.find(c.says)) << result.output;
    }
}
