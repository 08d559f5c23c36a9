// The guide's notecut module through its real entry: MIDI reaches every
// output at its own sample, and all notes end Length after the latest
// Note On, on every output the host made.
#include "host/testing/CallTrace.h"

#include <gtest/gtest.h>

using tbhost::Call;
using tbhost::CallsOf;

namespace {

enum { kMidiIn = 0, kLength = 1, kOut = 2, kExtraOut = 3 };
const int32_t kNoteOn = 0x90 | (60 << 8) | (100 << 16);
const int32_t kAllNotesOff = 0xB0 | (123 << 8);

// One sample per millisecond, two outputs, Length 5 ms.
std::unique_ptr<tbhost::HostedModule> Started() {
    auto host = tbhost::CreateModule("notecut");
    host->SetSampleRate(1000.0f);
    host->SetPinCount(4);
    tbhost::StartModule(*host);
    host->QueuePinEvent(0, kLength, Changed, 5);
    return host;
}

}  // namespace

TEST(NoteCut, PassesMidiToEveryOutputAndCutsAfterTheLatestNoteOn) {
    auto host = Started();
    host->QueueMidi(10, kNoteOn);
    host->QueueMidi(12, kNoteOn);
    host->RunBlock(32);
    std::vector<Call> expected;
    for (int64_t clock : {10, 12}) {
        for (int32_t pin : {kOut, kExtraOut}) expected.emplace_back(HOST_OUTPUT_MIDI, pin, kNoteOn, clock);
    }
    for (int32_t pin : {kOut, kExtraOut}) expected.emplace_back(HOST_OUTPUT_MIDI, pin, kAllNotesOff, 17);
    EXPECT_EQ(expected, CallsOf(*host, {HOST_OUTPUT_MIDI}));
}

TEST(NoteCut, SleepsOnceNothingIsQueued) {
    auto host = Started();
    host->QueueMidi(3, kNoteOn);
    host->RunBlock(4);
    EXPECT_TRUE(host->CallsWith(HOST_SLEEP).empty());  // the cut is still queued
    host->RunBlock(8);
    EXPECT_FALSE(host->CallsWith(HOST_SLEEP).empty());
}
