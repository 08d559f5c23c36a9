// Routes every MIDI message to the one output that "Select" names, over as
// many outputs as the user adds in the host.
#include "tb_sdk/TBModule_base.h"

#include <new>

namespace {

enum Pins { kMidiInPin = 0, kSelectPin = 1, kMidiOutPin = 2, kSparePin = 3, kPinCount = 4 };
// "spare" duplicates itself for every further output (bit 8); bits 4 and 64
// are the host's own.
const int32_t kSpareFlags = 4 | PIN_FLAG_AUTO_DUPLICATE | 64;
// Pins before the first output.
const int32_t kPinsBeforeOutputs = 2;

}  // namespace

class Module : public TBModule_base {
public:
    explicit Module(TBHostCallback host) : TBModule_base(host, TBSdkState::earlier) {
        SelectProcessFunction(&Module::Process);
    }

    // Outputs added by the host later are not counted.
    void Startup() override {
        TBModule_base::Startup();
        m_output_count = static_cast<int32_t>(AskHost(HOST_PIN_COUNT)) - kPinsBeforeOutputs;
    }

    // A "Select" that names no existing output turns routing off until the
    // next change. 1 is never reset: with no output at all, routing drops
    // every message anyway.
    void PinChanged(TBPin* pin) override {
        if (pin->Index() != kSelectPin) return;
        if (m_select > 1 && m_select > m_output_count) m_select = 0;
    }

    void MidiReceived(uint32_t clock, MidiWord message, int16_t) override {
        if (m_output_count <= 0 || m_select <= 0) return;
        PinAt(m_select + kPinsBeforeOutputs - 1)->SendMidi(clock, message);
    }

    // Produces no audio: with nothing queued there is nothing to do.
    virtual void Process(int32_t, int32_t) {
        if (IsIdle()) AskHost(HOST_SLEEP);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "Fanrout";
        info->id = "morvane Fanrout";
        info->about =
            "Fanrout V1.0.2\n"
            "morvane, 2026\n"
            "All rights reserved.\n"
            "https://morvane.example\n"
            "morvane@morvane.example";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[kPinCount] = {
            {nullptr, DIR_IN, DT_MIDI, "MIDI In", nullptr, nullptr, 0, 0},
            {&m_select, DIR_IN, DT_ENUM, "Select", "1", "range: 0,99", 0, 0},
            {nullptr, DIR_OUT, DT_MIDI, "MIDI Out", nullptr, nullptr, 0, 0},
            {nullptr, DIR_OUT, DT_MIDI, "spare", nullptr, nullptr, kSpareFlags, 0},
        };
        *info = pins[index];
        return true;
    }

private:
    // Both are read only after Startup() and the host's first "Select";
    // until then nothing is routed.
    int16_t m_select = 0;
    int32_t m_output_count = 0;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) Module(host);
}
