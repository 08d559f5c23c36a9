// The guide's glide module through its real entry: the output moves by at
// most Rate per sample, streams until it arrives and reports Changed at that
// sample, and a Note On of channel 1 makes it jump.
#include "host/testing/CallTrace.h"

#include <gtest/gtest.h>

using tbhost::Call;
using tbhost::CallsOf;

namespace {

enum { kIn = 0, kRate = 1, kReset = 2, kOut = 3 };

std::unique_ptr<tbhost::HostedModule> Started() {
    auto host = tbhost::CreateModule("glide");
    tbhost::StartModule(*host);
    return host;
}

std::vector<float> Output(tbhost::HostedModule& host, int frames) {
    return std::vector<float>(host.Buffer(kOut), host.Buffer(kOut) + frames);
}

}  // namespace

TEST(Glide, MovesByRateAndReportsChangedWhereItArrives) {
    auto host = Started();
    // [snippet float-event]
    // A float pin's value travels as the bits of the float, on the sample
    // scale: 2.5 volts is 0.25.
    host->QueuePinEvent(0, kRate, Changed, tbhost::FloatBits(0.25f));
    // [end float-event]
    std::fill_n(host->Buffer(kIn), 8, 1.0f);
    host->QueuePinEvent(0, kIn, Changed, 0);
    host->RunBlock(8);
    EXPECT_EQ((std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f}), Output(*host, 8));
    EXPECT_EQ((std::vector<Call>{{HOST_OUTPUT_STATUS, kOut, Streaming, 0}, {HOST_OUTPUT_STATUS, kOut, Changed, 3}}),
              CallsOf(*host, {HOST_OUTPUT_STATUS}));
}

TEST(Glide, StreamsWhileTheInputStreamsEvenWhenCaughtUp) {
    auto host = Started();
    host->QueuePinEvent(0, kIn, Streaming, 0);
    host->QueuePinEvent(6, kIn, Static, 0);
    host->RunBlock(8);  // the input stays 0: the output is there all along
    EXPECT_EQ((std::vector<Call>{{HOST_OUTPUT_STATUS, kOut, Streaming, 0}, {HOST_OUTPUT_STATUS, kOut, Changed, 6}}),
              CallsOf(*host, {HOST_OUTPUT_STATUS}));
}

TEST(Glide, DefaultRateIsOneVoltAndANoteOnOfChannel1Jumps) {
    const MidiWord kNoteOnChannel1 = 0x90 | (60 << 8) | (100 << 16);  // note 60, velocity 100
    const MidiWord kNoteOnChannel2 = 0x91 | (60 << 8) | (100 << 16);
    const MidiWord kNoteOffAsNoteOn = 0x90 | (60 << 8);  // velocity 0
    auto host = Started();
    std::fill_n(host->Buffer(kIn), 8, 1.0f);
    host->QueuePinEvent(0, kIn, Changed, 0);
    host->QueueMidi(1, kNoteOnChannel2);
    host->QueueMidi(2, kNoteOffAsNoteOn);
    host->QueueMidi(3, kNoteOnChannel1);
    host->RunBlock(5);
    const std::vector<float> out = Output(*host, 5);
    EXPECT_FLOAT_EQ(0.1f, out[0]);
    EXPECT_FLOAT_EQ(0.2f, out[1]);
    EXPECT_FLOAT_EQ(0.3f, out[2]);
    EXPECT_EQ(1.0f, out[3]);
    EXPECT_EQ(1.0f, out[4]);
}
