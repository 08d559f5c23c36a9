// Planning a render from a hand-made pin table: no library, no process.
#include "host/hosting/HostedModule.h"
#include "host/tool/render/RenderPlan.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

namespace {

using tbtool::PlanRender;
using tbtool::RenderPlan;
using tbtool::RenderRequest;
using tbtool::TimedEvent;

// Returns a pin record whose other fields are value-initialised by TBPinInfo(), so a test pin sets
// only its name, direction, datatype, default and extra text. The default and the extra text stay
// null when they are left out.
TBPinInfo Pin(const char* name, int32_t direction, int32_t datatype, const char* default_value = nullptr,
              const char* extra = nullptr) {
    TBPinInfo pin = TBPinInfo();
    pin.name = name;
    pin.direction = direction;
    pin.datatype = datatype;
    pin.default_value = default_value;
    pin.datatype_extra = extra;
    return pin;
}

// The order of this table gives the pin numbers that the errors and events name: Input 0,
// Threshold 1, Mode 2, Midi In 3, Output 4, Midi Out 5. Mode's extra text lists the labels its
// value may use, and the two outputs let the tests choose WAV and MIDI outputs.
const std::vector<TBPinInfo> kPins = {
    Pin("Input", DIR_IN, DT_AUDIO, "0"),
    Pin("Threshold", DIR_PARAMETER, DT_FLOAT, "0"),
    Pin("Mode", DIR_PARAMETER, DT_ENUM, "0", "latch=0,delaylatch=1"),
    Pin("Midi In", DIR_IN, DT_MIDI),
    Pin("Output", DIR_OUT, DT_AUDIO),
    Pin("Midi Out", DIR_OUT, DT_MIDI),
};

// A bare number as the length counts samples, so every request starts at 100 samples, and the step
// and clock cases measure against that.
RenderRequest Request() {
    RenderRequest request;
    request.length = "100";
    return request;
}

// Returns the planner's message, or "(planned)" when nothing is thrown. That text holds none of
// the expected messages, so a request that plans when it should be refused fails its case.
std::string PlanError(const RenderRequest& request) {
    try {
        PlanRender(request, kPins);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "(planned)";
}

TEST(RenderPlan, RefusesWhatThePinsCannotTakeWithTheTextTheUserReads) {
    // Each case names itself for the failure message, edits a fresh request, and gives a piece of
    // the text the user reads; find is used, so only that piece has to appear. The clock case
    // works out as 100000 s × 48000 = 4800000000 samples, which is more than the 4294967295 a
    // 32-bit sample clock can count.
    const struct {
        const char* what;
        std::function<void(RenderRequest&)> ask;
        std::string says;
    } cases[] = {
        {"an unknown pin", [](RenderRequest& r) { r.constants = {"Nope=1"}; },
         "no input pin named \"Nope\"; the inputs are \"Input\", \"Threshold\", \"Mode\", \"Midi In\""},
        {"an output named as an input", [](RenderRequest& r) { r.constants = {"Output=1"}; },
         "no input pin named \"Output\""},
        {"no value", [](RenderRequest& r) { r.constants = {"Threshold"}; }, "--set takes PIN=VALUE, not \"Threshold\""},
        {"a value for MIDI", [](RenderRequest& r) { r.constants = {"Midi In=3"}; },
         "--set gives \"Midi In\" (pin 3) a value, but it takes MIDI messages; give it a file with --midi"},
        {"an unknown label", [](RenderRequest& r) { r.constants = {"Mode=wobble"}; },
         "value \"wobble\" for \"Mode\" (pin 2) does not parse; expected one of latch=0,delaylatch=1"},
        {"a level that is no number", [](RenderRequest& r) { r.constants = {"Threshold=loud"}; },
         "value \"loud\" for \"Threshold\" (pin 1) does not parse; expected volts (as 5 or 5V) or raw:0.5"},
        {"a step without a time", [](RenderRequest& r) { r.steps = {"Threshold=1V"}; },
         "--step takes PIN=VALUE@TIME, not \"Threshold=1V\""},
        {"a step past the end", [](RenderRequest& r) { r.steps = {"Threshold=1V@100"}; },
         "--step Threshold=1V@100 lies past the end of the render (100 samples)"},
        {"two values at one sample",
         [](RenderRequest& r) {
             // Both name Threshold at sample 0, because a --set holds from sample 0; a step at @1
             // or later would be an ordinary later change.
             r.constants = {"Threshold=1V"};
             r.steps = {"Threshold=2V@0"};
         },
         "--set Threshold=1V and --step Threshold=2V@0 give \"Threshold\" (pin 1) two values at sample 0"},
        {"outputs chosen without a file", [](RenderRequest& r) { r.wav_pins = {"Output"}; },
         "--wav-pin chooses outputs for -o; give -o FILE"},
        {"an input chosen as an output",
         [](RenderRequest& r) {
             // -o is given so that the refusal comes from naming an input, not from choosing
             // outputs without a file.
             r.audio_output = "out.wav";
             r.wav_pins = {"Input"};
         },
         "no output pin named \"Input\"; the outputs are \"Output\", \"Midi Out\""},
        {"another audio format", [](RenderRequest& r) { r.audio_output = "out.flac"; },
         "-o out.flac: tbhost writes WAV files only; name the file .wav and convert it afterwards"},
        {"a length of no input file", [](RenderRequest& r) { r.length = "auto"; },
         "--length auto renders until the longest input file ends; give an --audio or --midi file, or a length"},
        {"a length past the 32-bit clock", [](RenderRequest& r) { r.length = "100000s"; },
         "a render of 4800000000 samples runs past the host's 32-bit sample clock; the longest is 4294967295 samples"},
        {"a time that does not parse", [](RenderRequest& r) { r.length = "2 s"; }, "time \"2 s\" does not parse"},
    };
    // Each case starts from Request(), so edits from earlier cases never carry over.
    for (const auto& c : cases) {
        RenderRequest request = Request();
        c.ask(request);
        // PlanError runs a second time here only to print the actual text when the expectation
        // fails.
        EXPECT_NE(std::string::npos, PlanError(request).find(c.says)) << c.what << ": " << PlanError(request);
    }
}

TEST(RenderPlan, SettlesTheBlockSizeWithinTheHostsBuffer) {
    // Zero and one past kBufferCapacity are both refused, and the check after the loop accepts
    // kBufferCapacity itself, so the upper bound is inclusive.
    for (int32_t block_size : {0, tbhost::HostedModule::kBufferCapacity + 1}) {
        RenderRequest request = Request();
        request.block_size = block_size;
        EXPECT_THROW(tbtool::SettleRateAndBlock(&request), std::runtime_error) << block_size;
    }
    RenderRequest request = Request();
    request.block_size = tbhost::HostedModule::kBufferCapacity;
    EXPECT_NO_THROW(tbtool::SettleRateAndBlock(&request));
}

// Values are Changed at their sample and Static on the next, after the
// default that holds until the first value; at one sample the order is by
// pin, as the options are read.
TEST(RenderPlan, ValuesBecomeEventsAtTheirSamplesAfterTheDefaults) {
    RenderRequest request = Request();
    request.constants = {"Threshold=5V", "Input=raw:0.25"};
    request.steps = {"Mode=delaylatch@10", "Input=1V@50"};
    // Connected pins are named as text and come back as pin numbers: Threshold becomes 1.
    request.connected = {"Threshold"};
    // Threshold's 5V becomes raw 0.5, a tenth of the volts, and Mode's label delaylatch becomes 1
    // through the extra text. Input is audio, so its events carry 0 and only mark when its level
    // changes, while the levels themselves go to plan.audio. Midi In gets no events at all.
    const RenderPlan plan = PlanRender(request, kPins);
    EXPECT_EQ(100, plan.length);
    EXPECT_EQ(std::vector<int32_t>{1}, plan.connected);
    const struct {
        int64_t sample;
        int32_t pin;
        int32_t status;
        int32_t value;
    } expected[] = {
        {0, 0, Changed, 0},
        {0, 1, Changed, tbhost::FloatBits(0.5f)},
        {0, 2, Changed, 0},
        {1, 0, Static, 0},
        {1, 1, Static, tbhost::FloatBits(0.5f)},
        {1, 2, Static, 0},
        {10, 2, Changed, 1},
        {11, 2, Static, 1},
        {50, 0, Changed, 0},
        {51, 0, Static, 0},
    };
    // ASSERT rather than EXPECT, so the loop never reads past the end of the expected table.
    ASSERT_EQ(sizeof expected / sizeof expected[0], plan.events.size());
    for (size_t e = 0; e < plan.events.size(); ++e) {
        const TimedEvent& event = plan.events[e];
        EXPECT_EQ(expected[e].sample, event.sample) << e;
        EXPECT_EQ(expected[e].pin, event.pin) << e;
        EXPECT_EQ(expected[e].status, event.status) << e;
        EXPECT_EQ(expected[e].value, event.value) << e;
        EXPECT_FALSE(event.midi) << e;
    }
    // The feed for pin 0 holds raw:0.25 up to sample 49, and holds 1V, scaled to 0.1, from the
    // step at sample 50.
    const tbtool::AudioFeed& input = plan.audio.at(0);
    EXPECT_FLOAT_EQ(0.25f, input.LevelAt(49));
    EXPECT_FLOAT_EQ(0.1f, input.LevelAt(50));
    // With no --wav-pin given, the outputs are split by datatype: the audio output is pin 4 and
    // the MIDI output is pin 5.
    EXPECT_EQ(std::vector<int32_t>{4}, plan.audio_outputs);
    EXPECT_EQ(std::vector<int32_t>{5}, plan.midi_outputs);
}

}  // namespace
