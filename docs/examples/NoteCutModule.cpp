// notecut: passes MIDI to every output and ends all notes a set time after
// the latest Note On. The module writers' guide quotes it: MIDI pins, an
// enumeration parameter, sample-accurate events, a scheduled call, sleeping,
// and an output the host may duplicate.
#include "tb_sdk/TBModule_base.h"

#include <new>

namespace {

enum Pins { kMidiIn = 0, kLength = 1, kFirstOut = 2, kPinCount = 3 };

const MidiWord kAllNotesOffChannel1 = 0xB0 | (123 << 8);  // Control Change 123

bool IsNoteOn(MidiWord message) {
    return (message & 0xF0) == 0x90 && ((message >> 16) & 0x7F) != 0;
}

}  // namespace

class NoteCutModule : public TBModule_base {
public:
    explicit NoteCutModule(TBHostCallback host) : TBModule_base(host) {
        SelectProcessFunction(&NoteCutModule::Process);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "notecut";
        info->id = "guide notecut";
        info->about = "notecut\nPasses MIDI to every output and ends all notes\n"
                      "Length milliseconds after the latest Note On.";
        return true;
    }

    // [snippet pins]
    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[kPinCount] = {
            {nullptr, DIR_IN, DT_MIDI, "MIDI In", nullptr, nullptr, 0, 0},
            {&length_ms, DIR_PARAMETER, DT_ENUM, "Length", "500", "range:1,10000", 0, 0},
            // The host may give the module more outputs than this one; each
            // extra pin is made like it, with storage of its own.
            {nullptr, DIR_OUT, DT_MIDI, "MIDI Out", nullptr, nullptr, PIN_FLAG_AUTO_DUPLICATE, 0},
        };
        *info = pins[index];
        return true;
    }
    // [end pins]

    // [snippet startup]
    void Startup() override {
        TBModule_base::Startup();  // builds the pin table first
        output_end = static_cast<int32_t>(AskHost(HOST_PIN_COUNT));
    }
    // [end startup]

    // [snippet events]
    // Runs with SampleClock() standing on the message's own sample.
    void MidiReceived(uint32_t clock, MidiWord message, int16_t) override {
        SendToAllOutputs(clock, message);
        if (!IsNoteOn(message)) return;
        latest_note_on = clock;
        ScheduleCall(clock + LengthInSamples(), &NoteCutModule::CutNotes);
    }

    // A scheduled call, at the clock it was scheduled for. Only the call of
    // the latest Note On cuts.
    void CutNotes() {
        if (SampleClock() - latest_note_on >= LengthInSamples()) SendToAllOutputs(SampleClock(), kAllNotesOffChannel1);
    }

    // Nothing to do between events: tell the host, which may stop calling
    // until the next event.
    virtual void Process(int32_t, int32_t) {
        if (IsIdle()) AskHost(HOST_SLEEP);
    }
    // [end events]

private:
    uint32_t LengthInSamples() {
        const int16_t ms = length_ms < 1 ? 1 : length_ms;
        return static_cast<uint32_t>(SampleRate() * 0.001f * ms);
    }

    void SendToAllOutputs(uint32_t clock, MidiWord message) {
        for (int32_t pin = kFirstOut; pin < output_end; ++pin) PinAt(pin)->SendMidi(clock, message);
    }

    int16_t length_ms = 500;  // the host delivers the parameter's value here
    int32_t output_end = 0;
    uint32_t latest_note_on = 0;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) NoteCutModule(host);
}
