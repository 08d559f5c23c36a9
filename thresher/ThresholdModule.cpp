// Passes its input where it lies strictly above the threshold signal, and
// +0.0 everywhere else.
#include "tb_sdk/TBModule_base.h"

#include <new>

namespace {

enum Pins { kInputPin = 0, kThresholdPin = 1, kOutputPin = 2, kPinCount = 3 };

// A NaN counts as zero too: the test treats an unordered comparison as equal.
bool IsZero(float value) {
    return !(value < 0.0f || value > 0.0f);
}

}  // namespace

class ThresholdModule : public TBModule_base {
public:
    explicit ThresholdModule(TBHostCallback host) : TBModule_base(host) {
        SelectProcessFunction(&ThresholdModule::Process);
    }

    // The output streams as much as the busier input, except that a
    // non-streaming zero on either input makes it settle (Changed).
    void PinChanged(TBPin*) override {
        TBPin* input_pin = PinAt(kInputPin);
        TBPin* threshold_pin = PinAt(kThresholdPin);
        const int32_t s_in = input_pin->Status();
        const int32_t s_th = threshold_pin->Status();
        int32_t status = s_in > s_th ? s_in : s_th;
        if (s_in < Streaming && IsZero(input_pin->ValueAtClock())) status = Changed;
        if (s_th < Streaming && IsZero(threshold_pin->ValueAtClock())) status = Changed;
        PinAt(kOutputPin)->SendStatus(SampleClock(), status);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "JNX Floorcut";
        info->id = "JNX Floorcut";
        info->about = "JNX Floorcut\nModule by JNX\nhttps://jnx.example/floorcut";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[kPinCount] = {
            {&input, DIR_IN, DT_AUDIO, "Input", "0", nullptr, 0, 0},
            {&threshold, DIR_IN, DT_AUDIO, "Threshold", "0", nullptr, 0, 0},
            {&output, DIR_OUT, DT_AUDIO, "Output", nullptr, nullptr, 0, 0},
        };
        *info = pins[index];
        return true;
    }

    // One compare and one mask per sample, which the compiler turns into
    // vector code. A NaN never passes, so every value that does is an
    // ordered float and comes out bit for bit, even through an x87 register.
    virtual void Process(int32_t offset, int32_t count) {
        if (input == nullptr || threshold == nullptr || output == nullptr) return;
        const float* in = input + offset;
        const float* th = threshold + offset;
        float* out = output + offset;
        for (int32_t i = 0; i < count; ++i) out[i] = in[i] > th[i] ? in[i] : 0.0f;
    }

private:
    float* input = nullptr;
    float* threshold = nullptr;
    float* output = nullptr;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) ThresholdModule(host);
}
