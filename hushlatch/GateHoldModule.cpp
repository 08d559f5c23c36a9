// Passes its input until a gate opens, then outputs a fixed kill value:
// while the gate stays open (latch), one sample late (delaylatch), or for the
// opening sample only (onesample).
#include "tb_sdk/SampleBits.h"
#include "tb_sdk/TBModule_base.h"

#include <new>

namespace {

enum Pins { kInPin = 0, kGatePin = 1, kOutputPin = 2, kKillValuePin = 3, kModePin = 4, kPinCount = 5 };
enum Mode { kLatch = 0, kDelayLatch = 1, kOneSample = 2 };

const char kAbout[] =
    "Hushlatch v1.0\n"
    "Gate-hold module by PLM\n"
    "\n"
    "Outputs its \"in\" signal (1 by default) until a signal arrives on \"gate\", then outputs the "
    "\"Kill value\" (0 by default) instead. Any gate value other than zero opens the gate, negative "
    "values included. While \"gate\" is not connected, \"in\" itself serves as the gate.\n"
    "\n"
    "Mode:\n"
    "latch - the kill value is output for as long as the gate stays open.\n"
    "delaylatch - as latch, one sample late: from the sample after the gate opens up to the sample "
    "on which it closes.\n"
    "onesample - the kill value is output on the single sample on which the gate opens.\n"
    "\n"
    "Use: with the main gate on \"gate\" and onesample mode, the output can drive the release inputs "
    "of several envelopes, so that retriggering the main envelope releases all the others at once.";

// Zero, minus zero and NaN keep the gate closed.
bool GateOpen(float gate) {
    return gate < 0.0f || gate > 0.0f;
}

}  // namespace

class GateHoldModule : public TBModule_base {
public:
    explicit GateHoldModule(TBHostCallback host) : TBModule_base(host, TBSdkState::earlier) {}

    void Startup() override {
        SelectProcessFunction(&GateHoldModule::Process);
        TBModule_base::Startup();
        latched = false;
        PinAt(kOutputPin)->SendStatus(SampleClock(), Streaming);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "Hushlatch";
        info->id = "PLM Hushlatch";
        info->about = kAbout;
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[kPinCount] = {
            {&in_buffer, DIR_IN, DT_AUDIO, "in", "1", nullptr, 0, 0},
            {&gate_buffer, DIR_IN, DT_AUDIO, "gate", "0", nullptr, 0, 0},
            {&output_buffer, DIR_OUT, DT_AUDIO, "Output", nullptr, nullptr, 0, 0},
            {&kill_value, DIR_PARAMETER, DT_FLOAT, "Kill value", "0", nullptr, 0, 0},
            {&mode, DIR_PARAMETER, DT_ENUM, "Mode", "0", "latch=0,delaylatch=1,onesample=2", 0, 0},
        };
        *info = pins[index];
        return true;
    }

    // `latched` holds the previous sample's gate state. "Mode" and "Kill
    // value" change only between processing calls (the SDK splits the block
    // at their events), so they are read once per call. The gate's
    // connection is asked anew for every sample.
    virtual void Process(int32_t offset, int32_t count) {
        if (in_buffer == nullptr || gate_buffer == nullptr || output_buffer == nullptr) return;
        TBPin* gate_pin = PinAt(kGatePin);
        const uint32_t kill = SampleBits(&kill_value);
        const int16_t current_mode = mode;
        for (int32_t i = offset; i < offset + count; ++i) {
            const bool open = GateOpen(gate_pin->HasConnection() ? gate_buffer[i] : in_buffer[i]);
            const bool was_open = latched;
            bool kill_now = false;
            switch (current_mode) {
            case kLatch: kill_now = open; break;
            case kDelayLatch: kill_now = was_open; break;
            case kOneSample: kill_now = open && !was_open; break;
            default: break;
            }
            latched = open;
            StoreSampleBits(output_buffer + i, kill_now ? kill : SampleBits(in_buffer + i));
        }
    }

private:
    float* in_buffer = nullptr;
    float* gate_buffer = nullptr;
    float* output_buffer = nullptr;
    bool latched = false;
    float kill_value = 0.0f;
    int16_t mode = kLatch;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) GateHoldModule(host);
}
