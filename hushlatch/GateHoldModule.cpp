// Passes its input until a gate opens, then outputs a fixed kill value:
// while the gate stays open (latch), one sample late (delaylatch), or for the
// opening sample only (onesample).
#include "tb_sdk/SampleBits.h"
#include "tb_sdk/TBModule_base.h"

#include <new>

namespace {

enum Pins { kInPin = 0, kGatePin = 1, kOutputPin = 2, kKillValuePin = 3, kModePin = 4, kPinCount = 5 };
enum Mode { kLatch = 0, kDelayLatch = 1, kOneSample = 2 };
// Samples whose gate connection is asked before they are computed.
const int32_t kRun = 64;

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

// Zero, minus zero and NaN keep the gate closed. The sample comes as its
// bits, since gate or input is picked by a mask.
bool GateOpen(uint32_t gate_bits) {
    float gate;
    memcpy(&gate, &gate_bits, sizeof gate);
    return (gate < 0.0f) | (gate > 0.0f);
}

// Which gate transitions output the kill value, each mask all bits set or
// none. A mode other than these three passes the input throughout.
struct KillMasks {
    uint32_t opening, stays_open, closes;
};

KillMasks KillMasksOf(int16_t mode) {
    switch (mode) {
    case kLatch: return {~0u, ~0u, 0u};
    case kDelayLatch: return {0u, ~0u, ~0u};
    case kOneSample: return {~0u, 0u, 0u};
    default: return {0u, 0u, 0u};
    }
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
    // at their events), so they are read once per call, and the mode becomes
    // masks of which gate transitions output the kill value. The gate's
    // connection is asked anew for every sample, with the question bound
    // once: for a run of samples the host is asked first, sample by sample,
    // and the run is computed after, in loops without calls or branches that
    // the compiler turns into vector code. The host sees the same questions
    // in the same order. Each output is masked together from the kill
    // value's and the input's bits.
    virtual void Process(int32_t offset, int32_t count) {
        const float* in = in_buffer;
        const float* gate = gate_buffer;
        float* out = output_buffer;
        if (in == nullptr || gate == nullptr || out == nullptr) return;
        const TBHostQuery gate_connected = PinAt(kGatePin)->ConnectionQuery();
        const KillMasks kills = KillMasksOf(mode);
        const uint32_t kill = SampleBits(&kill_value);
        // open[j + 1] is the gate state of sample j of the run, all bits set
        // when open; open[0] that of the sample before the run.
        uint32_t open[kRun + 1];
        open[0] = latched ? ~0u : 0u;
        const int32_t end = offset + count;
        for (int32_t run = offset; run < end; run += kRun) {
            const int32_t n = end - run < kRun ? end - run : kRun;
            // First whether the gate is connected, then whether it is open.
            for (int32_t j = 0; j < n; ++j) open[j + 1] = gate_connected.Ask() != 0 ? ~0u : 0u;
            for (int32_t j = 0; j < n; ++j) {
                const uint32_t connected = open[j + 1];
                const uint32_t gate_signal =
                    (connected & SampleBits(gate + run + j)) | (~connected & SampleBits(in + run + j));
                open[j + 1] = GateOpen(gate_signal) ? ~0u : 0u;
            }
            for (int32_t j = 0; j < n; ++j) {
                const uint32_t now = open[j + 1], before = open[j];
                const uint32_t kill_now =
                    (now & ~before & kills.opening) | (now & before & kills.stays_open) | (~now & before & kills.closes);
                StoreSampleBits(out + run + j, (kill & kill_now) | (SampleBits(in + run + j) & ~kill_now));
            }
            open[0] = open[n];
        }
        latched = open[0] != 0;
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
