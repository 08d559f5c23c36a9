// The MIDI filter through its real entry, driven by the host stand-in.
#include "host/testing/CallTrace.h"

#include <gtest/gtest.h>

using tbhost::Call;
using tbhost::CallsOf;
using tbhost::HostedModule;
using tbhost::PinView;

namespace {

// Mirrors the module's pin indices, from MIDI In at 0 to MIDI Out at 8.
enum { kMidiIn = 0, kStatus = 1, kChannelMin, kChannelMax, kData1Min, kData1Max, kData2Min, kData2Max, kMidiOut };

std::unique_ptr<HostedModule> Started(uint32_t clock = 0) {
    auto host = tbhost::CreateModule("sievo");
    tbhost::StartModule(*host, clock);
    return host;
}

// Packs a word the way the module unpacks it: Message(0x95, 60, 100) is 0x00643C95.
int32_t Message(int32_t status, int32_t data1, int32_t data2) {
    return status | (data1 << 8) | (data2 << 16);
}

}  // namespace

TEST(Sievo, DescribesItselfAndNinePins) {
    auto host = tbhost::CreateModule("sievo");
    const tbhost::ModuleTexts texts = tbhost::DescriptionOf(*host);
    EXPECT_EQ("TZ_Sievo+", texts.name);
    EXPECT_EQ("morvane TZ_Sievo+", texts.id);
    const std::string& about = texts.about;
    // rfind with position 0 returns 0 only when the text begins with this line.
    EXPECT_EQ(0u, about.rfind("TZ_Sievo+ Tonbrick module v 1.0\n", 0));
    // Each part ends with the start of the section that follows it, so finding every part checks
    // both the contents and the order of neighbouring sections.
    for (const char* part : {
             "\n\nSummary:\n\tAllows only MIDI messages meeting specified criteria to pass through.\n\nInputs:\n",
             "\nInputs:\n\tMIDI In\n\n\tStatus - Type of message to pass (see status types below)\n\n"
             "\tChannel Min - Minimum MIDI channel to pass (1-16)\n\n"
             "\tChannel Max - Maximum MIDI channel to pass (1-16)\n\n"
             "\tData1 Min - Minimum value to allow in Data1 byte (0-127)\n\n"
             "\tData1 Max - Maximum value to allow in Data1 byte (0-127)\n\n"
             "\tData2 Min - Minimum value to allow in Data2 byte (0-127)\n\n"
             "\tData2 Max - Maximum value to allow in Data2 byte (0-127)\n\nOutput:\n",
             "\nOutput:\n\tMIDI Out\n\n\nMIDI Channel Voice Message Quick Reference:\n\n"
             "Status Type\tData1 Contents\tData2 Contents\n-",
             "\nNote Off\tMIDI Note Number\tVelocity\nNote On\tMIDI Note Number\tVelocity\n"
             "Polyphonic Key Pressure\tMIDI Note Number\tPressure\nControl Change\tController Number\tData Value\n"
             "Program Change\tProgram Number\tNot Used\nChannel Aftertouch\tPressure\tNot Used\n"
             "Pitch Bend\tLeast Significant Byte (LSB)\tMost Significant Byte (MSB)\n"})
        EXPECT_NE(std::string::npos, about.find(part)) << part;
    EXPECT_EQ('\n', about.back());
    const char* channels = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
    // The expected views show the texts, direction, type and default of each pin as the host reads
    // them through DescribePin.
    EXPECT_EQ((std::vector<PinView>{
                  {"MIDI In", DIR_IN, DT_MIDI, "-", "-", 0, false},
                  {"Status", DIR_IN, DT_ENUM, "0",
                   "All=0,Note Off=128,Note On=144,Polyphonic Key Pressure=160,Control Change=176,"
                   "Program Change=192,Channel Aftertouch=208,Pitch Bend=224",
                   0, true},
                  {"Channel Min", DIR_IN, DT_ENUM, "1", channels, 0, true},
                  {"Channel Max", DIR_IN, DT_ENUM, "16", channels, 0, true},
                  {"Data1 Min", DIR_IN, DT_ENUM, "0", "range:0,127", 0, true},
                  {"Data1 Max", DIR_IN, DT_ENUM, "127", "range:0,127", 0, true},
                  {"Data2 Min", DIR_IN, DT_ENUM, "0", "range:0,127", 0, true},
                  {"Data2 Max", DIR_IN, DT_ENUM, "127", "range:0,127", 0, true},
                  {"MIDI Out", DIR_OUT, DT_MIDI, "-", "-", 0, false}}),
              tbhost::PinsAsTheHostSeesThem(*host));
}

TEST(Sievo, PassesOnlyMessagesInsideTheSettings) {
    struct Setting {
        int32_t pin;
        int32_t value;
    };
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        int32_t message;
        bool passes;
    };
    // Status 0x95 is note on with channel nibble 5, so it passes the default channel range 1 to
    // 16.
    const int32_t note_on = Message(0x95, 60, 100);
    // Expected outcomes to note: system messages pass even with a kind filter and an inverted
    // channel range. Data above 127 fails the default maximum of 127. Set top bits do not affect
    // the check, and the message is forwarded whole.
    const Case cases[] = {
        {"timing clock, whatever the settings", {{kStatus, 144}, {kChannelMin, 10}, {kChannelMax, 2}}, 0xF8, true},
        {"system exclusive with data bytes", {{kData1Max, 0}, {kData2Max, 0}}, Message(0xF0, 99, 99), true},
        {"note on, any kind", {}, note_on, true},
        {"note on, kind note on", {{kStatus, 144}}, note_on, true},
        {"note on, kind note off", {{kStatus, 128}}, note_on, false},
        {"channel nibble 0 below the default minimum", {}, Message(0x90, 60, 100), false},
        {"channel nibble 0 with minimum 0", {{kChannelMin, 0}}, Message(0x90, 60, 100), true},
        {"channel nibble 15, maximum 16", {}, Message(0x9F, 60, 100), true},
        {"channel nibble 15, maximum 15", {{kChannelMax, 15}}, Message(0x9F, 60, 100), true},
        {"channel nibble 15, maximum 14", {{kChannelMax, 14}}, Message(0x9F, 60, 100), false},
        {"data1 at its minimum", {{kData1Min, 10}, {kData1Max, 20}}, Message(0x91, 10, 0), true},
        {"data1 below its minimum", {{kData1Min, 10}, {kData1Max, 20}}, Message(0x91, 9, 0), false},
        {"data1 at its maximum", {{kData1Min, 10}, {kData1Max, 20}}, Message(0x91, 20, 0), true},
        {"data1 above its maximum", {{kData1Min, 10}, {kData1Max, 20}}, Message(0x91, 21, 0), false},
        {"data2 at its minimum", {{kData2Min, 10}, {kData2Max, 20}}, Message(0xB1, 7, 10), true},
        {"data2 below its minimum", {{kData2Min, 10}, {kData2Max, 20}}, Message(0xB1, 7, 9), false},
        {"data2 at its maximum", {{kData2Min, 10}, {kData2Max, 20}}, Message(0xB1, 7, 20), true},
        {"data2 above its maximum", {{kData2Min, 10}, {kData2Max, 20}}, Message(0xB1, 7, 21), false},
        {"program change with unused data2 against a minimum", {{kData2Min, 1}}, Message(0xC3, 5, 0), false},
        {"status byte below 0x80, any kind", {}, Message(0x35, 1, 2), true},
        {"status byte below 0x80, kind note on", {{kStatus, 144}}, Message(0x35, 1, 2), false},
        {"data1 above 127", {}, Message(0x91, 200, 0), false},
        {"data2 above 127", {}, Message(0x91, 1, 128), false},
        {"minimum above maximum", {{kChannelMin, 9}, {kChannelMax, 3}}, Message(0x95, 1, 1), false},
        {"bits 24 to 31 set", {}, static_cast<int32_t>(0xAB000000u) | note_on, true},
    };
    for (const Case& c : cases) {
        // Each case uses a fresh module. The settings arrive at clock 40 and the message at 45, so
        // one 10-sample block starting at 40 covers both.
        auto host = Started(40);
        for (const Setting& s : c.settings) host->QueuePinEvent(40, s.pin, Changed, s.value);
        host->QueueMidi(45, c.message);
        host->RunBlock(10);
        // A passing message must appear exactly once at MIDI Out, unchanged and at clock 45; a
        // failing one must produce no output.
        const std::vector<Call> expected =
            c.passes ? std::vector<Call>{Call(HOST_OUTPUT_MIDI, kMidiOut, c.message, 45)} : std::vector<Call>{};
        EXPECT_EQ(expected, CallsOf(*host, {HOST_OUTPUT_MIDI})) << c.what;
    }
}

TEST(Sievo, MessagesLeaveAtTheirSampleAcrossBlocks) {
    // Three 64-sample blocks from 1000 cover 1000 to 1063, 1064 to 1127 and 1128 to 1191. Messages
    // queued out of order must come out in clock order, each at its own sample.
    auto host = Started(1000);
    host->QueueMidi(1063, Message(0x91, 1, 1));
    host->QueueMidi(1000, Message(0x92, 2, 2));
    // 0xFE is a system message, so it goes out unfiltered at 1064, in the second block.
    host->QueueMidi(1064, 0xFE);
    host->QueueMidi(1130, Message(0x93, 3, 3));
    host->RunBlock(64);
    host->RunBlock(64);
    host->RunBlock(64);
    EXPECT_EQ((std::vector<Call>{Call(HOST_OUTPUT_MIDI, kMidiOut, Message(0x92, 2, 2), 1000),
                                 Call(HOST_OUTPUT_MIDI, kMidiOut, Message(0x91, 1, 1), 1063),
                                 Call(HOST_OUTPUT_MIDI, kMidiOut, 0xFE, 1064),
                                 Call(HOST_OUTPUT_MIDI, kMidiOut, Message(0x93, 3, 3), 1130)}),
              CallsOf(*host, {HOST_OUTPUT_MIDI}));
}

TEST(Sievo, AsksToSleepExactlyWhenNothingIsQueued) {
    auto host = Started(0);
    // The defaults arrive first; after the last of them the queue is empty,
    // and the filter asks to sleep from PinChanged as well.
    host->RunBlock(16);
    EXPECT_EQ(2u, host->CallsWith(HOST_SLEEP).size());
    host->ClearCalls();
    // With nothing queued, only Process asks to sleep.
    host->RunBlock(16);
    EXPECT_EQ(1u, host->CallsWith(HOST_SLEEP).size());
    host->ClearCalls();
    // Two 16-sample blocks have run, so clock 100 is still ahead. The waiting message keeps the
    // module from being idle, and no sleep is requested.
    host->QueueMidi(100, Message(0x91, 1, 1));
    host->RunBlock(16);
    EXPECT_TRUE(host->CallsWith(HOST_SLEEP).empty());
    // Pin changes: no sleep while another event waits behind them; the last
    // one sleeps, and so does the processing after it.
    auto fresh = Started(0);
    fresh->QueuePinEvent(40, kStatus, Changed, 0);
    fresh->QueuePinEvent(40, kChannelMin, Changed, 0);
    // The first change sees the second still waiting, so it does not sleep. The second change and
    // then Process each ask to sleep, giving two requests, with a sleep as the last call.
    fresh->RunBlock(64);
    EXPECT_EQ(2u, fresh->CallsWith(HOST_SLEEP).size());
    EXPECT_EQ(HOST_SLEEP, fresh->Calls().back().opcode);
}

TEST(Sievo, ABurstArrivesCompleteAndInOrder) {
    auto host = Started(0);
    const int count = 5000;
    auto word = [](int i) {
        // data1 runs 0 to 127 and data2 1 to 127, and the channel nibble is 1, so every word
        // passes the defaults. The top byte carries the low 8 bits of i, which makes neighbouring
        // words distinct.
        return Message(0x91, i % 128, 1 + i % 127) | static_cast<int32_t>(static_cast<uint32_t>(i) << 24);
    };
    // Integer division spaces the words 2 or 3 samples apart (i = 1, 2, 3 give clocks 2, 4, 7), up
    // to 4999 * 7 / 3 = 11664.
    for (int i = 0; i < count; ++i) host->QueueMidi(static_cast<uint32_t>(i * 7 / 3), word(i));
    while (host->Dispatch(DISPATCH_IS_IDLE) == 0) host->RunBlock(256);
    const std::vector<Call> sent = CallsOf(*host, {HOST_OUTPUT_MIDI});
    ASSERT_EQ(static_cast<size_t>(count), sent.size());
    for (int i = 0; i < count; ++i) {
        // Comparing every word at its index catches any word that was dropped, duplicated,
        // reordered or moved to another clock.
        ASSERT_EQ(Call(HOST_OUTPUT_MIDI, kMidiOut, word(i), i * 7 / 3), sent[i]) << i;
    }
}
