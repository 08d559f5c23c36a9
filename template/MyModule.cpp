// mymodule: outputs its input at half the level. A starting point for a
// module of the single-module SDK revision: rename the pins, describe the
// module, and put its work in Process.
// [snippet module]
#include "tb_sdk/TBModule_base.h"

#include <new>

class MyModule : public TBModule_base {
public:
    explicit MyModule(TBHostCallback host) : TBModule_base(host) {
        SelectProcessFunction(&MyModule::Process);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "mymodule";
        info->id = "mymodule by me";  // unique among all the modules a host loads
        info->about = "mymodule\nOutputs its input at half the level.";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[kPinCount] = {
            {&in, DIR_IN, DT_AUDIO, "In", "0", nullptr, 0, 0},
            {&out, DIR_OUT, DT_AUDIO, "Out", nullptr, nullptr, 0, 0},
        };
        *info = pins[index];
        return true;
    }

    // The output is as busy as the input: it streams while the input
    // streams, and settles when the input settles.
    void PinChanged(TBPin* pin) override {
        if (pin->Index() == kIn) PinAt(kOut)->SendStatus(SampleClock(), pin->Status());
    }

    virtual void Process(int32_t buffer_offset, int32_t sampleFrames) {
        if (in == nullptr || out == nullptr) return;  // no host handed out buffers
        for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) out[i] = 0.5f * in[i];
    }

private:
    enum { kIn = 0, kOut = 1, kPinCount = 2 };
    float* in = nullptr;  // the host writes its buffer pointers here
    float* out = nullptr;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) MyModule(host);
}
// [end module]
