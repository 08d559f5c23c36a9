// The MIDI one-to-many switch through its real entry, driven by the host
// stand-in.
#include "host/testing/CallTrace.h"

#include <gtest/gtest.h>

using tbhost::Call;
using tbhost::CallsOf;
using tbhost::HostedModule;
using tbhost::PinView;

namespace {

// Pin indices as Module's DescribePin lists them; outputs start at kMidiOut, so Select n maps to
// pin n + 1.
enum { kMidiIn = 0, kSelect = 1, kMidiOut = 2, kSpare = 3 };
const int32_t kNoteOn = 0x00643C90;

// The pin count must be set before StartModule, because Startup reads it once to fix the output
// count, e.g. 6 pins leave 4 outputs.
std::unique_ptr<HostedModule> Started(int32_t pin_count, uint32_t clock = 0) {
    auto host = tbhost::CreateModule("fanrout");
    host->SetPinCount(pin_count);
    tbhost::StartModule(*host, clock);
    return host;
}

}  // namespace

TEST(Fanrout, DescribesItselfAndFourPins) {
    auto host = tbhost::CreateModule("fanrout");
    const tbhost::ModuleTexts texts = tbhost::DescriptionOf(*host);
    EXPECT_EQ("Fanrout", texts.name);
    EXPECT_EQ("morvane Fanrout", texts.id);
    const std::string& about = texts.about;
    // rfind with position 0 matches only at the start, so this checks that the about text begins
    // with the name and version line.
    EXPECT_EQ(0u, about.rfind("Fanrout V1.0.2\n", 0));
    EXPECT_NE('\n', about.back());
    // Fields the module describes as null are expected to show as "-".
    EXPECT_EQ((std::vector<PinView>{{"MIDI In", DIR_IN, DT_MIDI, "-", "-", 0, false},
                                    {"Select", DIR_IN, DT_ENUM, "1", "range: 0,99", 0, true},
                                    {"MIDI Out", DIR_OUT, DT_MIDI, "-", "-", 0, false},
                                    {"spare", DIR_OUT, DT_MIDI, "-", "-", 76, false}}),
              tbhost::PinsAsTheHostSeesThem(*host));
    EXPECT_EQ(0, host->Dispatch(DISPATCH_SDK_VERSION));  // built on the SDK's earlier state
}

TEST(Fanrout, RoutesToTheSelectedOutput) {
    struct Case {
        int32_t pin_count;
        int32_t select;
        int32_t output_pin;  // -1: dropped
    };
    // Worked cases: 4 pins give 2 outputs, so 3 and 99 are reset to 0 and -1 fails the select
    // check; with 2 or 1 pins the output count is 0 or -1, so even the unreset 1 is dropped, and 2
    // is reset.
    const Case cases[] = {
        {4, 1, kMidiOut}, {4, 2, kSpare}, {4, 3, -1}, {4, 0, -1}, {4, -1, -1}, {4, 99, -1},
        {6, 4, 5},        {6, 3, 4},      {6, 5, -1}, {2, 1, -1}, {1, 1, -1},  {2, 2, -1},
    };
    for (const Case& c : cases) {
        // The clock starts at 10, so the Select change at 10 is handled before the message at 12
        // in the same block.
        auto host = Started(c.pin_count, 10);
        host->QueuePinEvent(10, kSelect, Changed, c.select);
        host->QueueMidi(12, kNoteOn);
        host->RunBlock(8);
        const std::vector<Call> expected = c.output_pin < 0
                                               ? std::vector<Call>{}
                                               : std::vector<Call>{Call(HOST_OUTPUT_MIDI, c.output_pin, kNoteOn, 12)};
        EXPECT_EQ(expected, CallsOf(*host, {HOST_OUTPUT_MIDI})) << "pins " << c.pin_count << " select " << c.select;
    }
}

// The switch routes nothing until the host's first "Select"; a host sends the
// default 1 before the first block, and so does the stand-in unless told not to.
TEST(Fanrout, RoutesToTheFirstOutputFromTheDefaultSelect) {
    for (const bool defaults : {true, false}) {
        auto host = tbhost::CreateModule("fanrout");
        host->SendDefaultsAtStartup(defaults);
        tbhost::StartModule(*host, 10);
        host->QueueMidi(12, kNoteOn);
        host->RunBlock(8);
        const std::vector<Call> expected =
            defaults ? std::vector<Call>{Call(HOST_OUTPUT_MIDI, kMidiOut, kNoteOn, 12)} : std::vector<Call>{};
        EXPECT_EQ(expected, CallsOf(*host, {HOST_OUTPUT_MIDI})) << "defaults sent: " << defaults;
    }
}

TEST(Fanrout, AResetSelectStaysOffUntilTheNextChange) {
    auto host = Started(4);
    host->QueuePinEvent(0, kSelect, Changed, 3);  // names no output: reset to 0
    host->QueueMidi(1, kNoteOn);
    host->QueuePinEvent(2, kSelect, Changed, 2);
    host->QueueMidi(3, kNoteOn);
    // PinChanged returns early for any pin but Select, so the select of 2 survives this change.
    host->QueuePinEvent(4, kMidiIn, Changed, 0);  // other pins leave the select alone
    host->QueueMidi(5, kNoteOn + 1);
    host->RunBlock(8);
    EXPECT_EQ((std::vector<Call>{Call(HOST_OUTPUT_MIDI, kSpare, kNoteOn, 3), Call(HOST_OUTPUT_MIDI, kSpare, kNoteOn + 1, 5)}),
              CallsOf(*host, {HOST_OUTPUT_MIDI}));
}

TEST(Fanrout, KeepsEveryBitAndClockAcrossBlocks) {
    // Four blocks of 128 from 0xFFFFFF00 pass the 32-bit wrap, so the last clock, 0x40, comes
    // after 0xFFFFFFFF; with 6 pins, Select 4 routes to pin 5.
    auto host = Started(6, 0xFFFFFF00u);
    host->QueuePinEvent(0xFFFFFF00u, kSelect, Changed, 4);
    const int32_t words[] = {static_cast<int32_t>(0xFFFFFFFFu), 0, 0x7F7F7FF8, static_cast<int32_t>(0x80000090u)};
    const uint32_t clocks[] = {0xFFFFFF00u, 0xFFFFFF7Fu, 0xFFFFFFFFu, 0x40u};
    for (int i = 0; i < 4; ++i) host->QueueMidi(clocks[i], words[i]);
    for (int block = 0; block < 4; ++block) host->RunBlock(128);
    std::vector<Call> expected;
    for (int i = 0; i < 4; ++i) expected.emplace_back(HOST_OUTPUT_MIDI, 5, words[i], clocks[i]);
    EXPECT_EQ(expected, CallsOf(*host, {HOST_OUTPUT_MIDI}));
}

TEST(Fanrout, AsksToSleepFromProcessingWhenNothingIsQueued) {
    auto host = Started(4);
    // An empty queue makes Process ask to sleep exactly once in this block.
    host->RunBlock(16);
    EXPECT_EQ((std::vector<Call>{Call(HOST_SLEEP, 0, 0, 0)}), CallsOf(*host, {HOST_SLEEP}));
    host->ClearCalls();
    host->QueueMidi(200, kNoteOn);
    // The MIDI at 200 lies beyond both following blocks, so the module stays busy and must not ask
    // to sleep.
    host->QueuePinEvent(20, kSelect, Changed, 1);
    host->RunBlock(16);
    host->RunBlock(16);
    EXPECT_TRUE(host->CallsWith(HOST_SLEEP).empty());
}

TEST(Fanrout, ABurstArrivesCompleteAndInOrder) {
    auto host = Started(8);
    const int count = 4000;
    for (int i = 0; i < count; ++i) {
        // Each Select change shares its clock with a message and is queued first, so it must be
        // delivered first for that message to take the new route.
        if (i % 500 == 0) host->QueuePinEvent(static_cast<uint32_t>(i * 3), kSelect, Changed, 1 + (i / 500) % 6);
        host->QueueMidi(static_cast<uint32_t>(i * 3), 0x90 | (i << 8));
    }
    while (host->Dispatch(DISPATCH_IS_IDLE) == 0) host->RunBlock(100);
    const std::vector<Call> sent = CallsOf(*host, {HOST_OUTPUT_MIDI});
    ASSERT_EQ(static_cast<size_t>(count), sent.size());
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(Call(HOST_OUTPUT_MIDI, 2 + (i / 500) % 6, 0x90 | (i << 8), i * 3), sent[i]) << i;
}

TEST(Fanrout, WithoutAHostEveryMessageIsDropped) {
    // Startup is dispatched directly instead of through StartModule; after one block the queue
    // must be empty.
    auto host = tbhost::CreateModule("fanrout", false);
    host->Dispatch(DISPATCH_STARTUP);
    host->QueuePinEvent(0, kSelect, Changed, 1);
    host->QueueMidi(1, kNoteOn);
    host->RunBlock(4);
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
}
