// Passes only the MIDI messages whose kind, channel and data bytes fall
// inside the set ranges; system messages always pass.
#include "tb_sdk/TBModule_base.h"
#include "tb_sdk/TBSampleClock.h"

#include <new>

namespace {

// Pin indices, in the same order as the table that DescribePin returns.
enum Pins {
    kMidiInPin = 0,
    kStatusPin = 1,
    kChannelMinPin = 2,
    kChannelMaxPin = 3,
    kData1MinPin = 4,
    kData1MaxPin = 5,
    kData2MinPin = 6,
    kData2MaxPin = 7,
    kMidiOutPin = 8,
    kPinCount = 9
};

const char kChannels[] = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16";
const char kDataRange[] = "range:0,127";

const char kAbout[] =
    "TZ_Sievo+ Tonbrick module v 1.0\n"
    "morvane, 2026\n"
    "https://morvane.example\tmorvane@morvane.example\n"
    "\n"
    "Summary:\n"
    "\tAllows only MIDI messages meeting specified criteria to pass through.\n"
    "\n"
    "Inputs:\n"
    "\tMIDI In\n"
    "\n"
    "\tStatus - Type of message to pass (see status types below)\n"
    "\n"
    "\tChannel Min - Minimum MIDI channel to pass (1-16)\n"
    "\n"
    "\tChannel Max - Maximum MIDI channel to pass (1-16)\n"
    "\n"
    "\tData1 Min - Minimum value to allow in Data1 byte (0-127)\n"
    "\n"
    "\tData1 Max - Maximum value to allow in Data1 byte (0-127)\n"
    "\n"
    "\tData2 Min - Minimum value to allow in Data2 byte (0-127)\n"
    "\n"
    "\tData2 Max - Maximum value to allow in Data2 byte (0-127)\n"
    "\n"
    "Output:\n"
    "\tMIDI Out\n"
    "\n"
    "\n"
    "MIDI Channel Voice Message Quick Reference:\n"
    "\n"
    "Status Type\tData1 Contents\tData2 Contents\n"
    "-----------\t--------------\t--------------\n"
    "Note Off\tMIDI Note Number\tVelocity\n"
    "Note On\tMIDI Note Number\tVelocity\n"
    "Polyphonic Key Pressure\tMIDI Note Number\tPressure\n"
    "Control Change\tController Number\tData Value\n"
    "Program Change\tProgram Number\tNot Used\n"
    "Channel Aftertouch\tPressure\tNot Used\n"
    "Pitch Bend\tLeast Significant Byte (LSB)\tMost Significant Byte (MSB)\n";

// True when the value lies outside [low, high], bounds included. With low above high every value
// is outside, so an inverted range lets no channel message through.
bool Outside(int32_t value, int16_t low, int16_t high) {
    return value < low || value > high;
}

}  // namespace

// Filters each incoming message against the seven setting fields, whose addresses the pin table
// gives to the host. The fields are read again for every message, so a new setting applies from
// the next message on.
class Module : public TBModule_base {
public:
    explicit Module(TBHostCallback host) : TBModule_base(host) {
        SelectProcessFunction(&Module::Process);
    }

    // A setting change can end with a sleep request, but only once no other event is waiting.
    void PinChanged(TBPin*) override { SleepWhenIdle(); }

    void MidiReceived(uint32_t clock, MidiWord message, int16_t) override {
        TBPin* out = PinAt(kMidiOutPin);
        // Status bytes 0xF0 to 0xFF are system messages: they bypass Passes and keep their own
        // clock.
        if ((message & 0xF0) == 0xF0) {
            out->SendMidi(clock, message);
            return;
        }
        const uint32_t now = SampleClock();
        // A channel message whose clock ClockBefore places earlier than the current sample clock
        // is sent at the current sample clock instead.
        if (Passes(message)) out->SendMidi(ClockBefore(clock, now) ? now : clock, message);
    }

    // Produces no audio: with nothing queued there is nothing to do.
    virtual void Process(int32_t, int32_t) { SleepWhenIdle(); }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "TZ_Sievo+";
        info->id = "morvane TZ_Sievo+";
        info->about = kAbout;
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        // The table is built on each call and the chosen entry is copied out. Status values are
        // message kinds with a zero channel nibble, to match message & 0xF0; 0 means any kind.
        const TBPinInfo pins[kPinCount] = {
            {nullptr, DIR_IN, DT_MIDI, "MIDI In", nullptr, nullptr, 0, 0},
            {&m_status_filter, DIR_IN, DT_ENUM, "Status", "0",
             "All=0,Note Off=128,Note On=144,Polyphonic Key Pressure=160,Control Change=176,Program Change=192,"
             "Channel Aftertouch=208,Pitch Bend=224",
             0, 0},
            {&m_channel_min, DIR_IN, DT_ENUM, "Channel Min", "1", kChannels, 0, 0},
            {&m_channel_max, DIR_IN, DT_ENUM, "Channel Max", "16", kChannels, 0, 0},
            {&m_data1_min, DIR_IN, DT_ENUM, "Data1 Min", "0", kDataRange, 0, 0},
            {&m_data1_max, DIR_IN, DT_ENUM, "Data1 Max", "127", kDataRange, 0, 0},
            {&m_data2_min, DIR_IN, DT_ENUM, "Data2 Min", "0", kDataRange, 0, 0},
            {&m_data2_max, DIR_IN, DT_ENUM, "Data2 Max", "127", kDataRange, 0, 0},
            {nullptr, DIR_OUT, DT_MIDI, "MIDI Out", nullptr, nullptr, 0, 0},
        };
        *info = pins[index];
        return true;
    }

private:
    // A channel message passes when it meets all seven settings, bounds
    // inclusive. The channel nibble is compared as stored: 0 is the first
    // MIDI channel.
    bool Passes(MidiWord message) const {
        // The status is the low byte, data1 the next byte and data2 the third; bits 24 to 31 are
        // ignored. For 0x643C95: kind 0x90, channel 5, data1 60, data2 100.
        const int32_t kind = message & 0xF0;
        const int32_t channel = message & 0x0F;
        const int32_t data1 = (message >> 8) & 0xFF;
        const int32_t data2 = (message >> 16) & 0xFF;
        // Status bytes below 0x80 still yield a kind, such as 0x30 for 0x35. Such a message passes
        // the kind check only when the filter is 0.
        if (m_status_filter != 0 && m_status_filter != kind) return false;
        return !Outside(channel, m_channel_min, m_channel_max) && !Outside(data1, m_data1_min, m_data1_max) &&
               !Outside(data2, m_data2_min, m_data2_max);
    }

    void SleepWhenIdle() {
        if (IsIdle()) AskHost(HOST_SLEEP);
    }

    int16_t m_status_filter = 0;
    // With the default minimum of 1, channel nibble 0 fails, since 0 < 1.
    int16_t m_channel_min = 1;
    int16_t m_channel_max = 16;
    int16_t m_data1_min = 0;
    int16_t m_data1_max = 127;
    int16_t m_data2_min = 0;
    int16_t m_data2_max = 127;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    // nothrow new makes a failed allocation return null to the host instead of raising an
    // exception.
    return new (std::nothrow) Module(host);
}
