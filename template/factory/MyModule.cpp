// mymodule: outputs its input at half the level. A starting point for a
// module of the factory SDK revision: rename the pins, describe the module,
// and put its work in Process.
// [snippet factory-module]
#include "tb_sdk/TBFactoryModule_base.h"

#include <new>

const TBModuleKind tb_module_kind = {
    "mymodule",
    "mymodule by me",  // unique among all the modules a host loads
    "mymodule\nOutputs its input at half the level.",
};

class MyModule : public tb_factory::TBModule_base {
public:
    MyModule(TBHostCallback host, int32_t host_context) : TBModule_base(host, host_context) {}

    // The host calls the selected function itself; selecting it tells the
    // host, which a constructor must not do yet.
    void Startup() override {
        TBModule_base::Startup();
        SelectProcessFunction<&MyModule::Process>();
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

    void PinChanged(TBPin* pin) override {
        if (pin->Index() == kIn) PinAt(kOut)->SendStatus(SampleClock(), pin->Status());
    }

    void Process(int32_t buffer_offset, int32_t sampleFrames) {
        if (in == nullptr || out == nullptr) return;
        for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) out[i] = 0.5f * in[i];
    }

private:
    enum { kIn = 0, kOut = 1, kPinCount = 2 };
    float* in = nullptr;
    float* out = nullptr;
};

tb_factory::TBModule_base* tb_new_module(TBHostCallback host, int32_t host_context) {
    return new (std::nothrow) MyModule(host, host_context);
}
// [end factory-module]
