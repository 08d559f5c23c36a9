// A module that does nothing: its processing call returns at once. A host's
// floor is one processing call through its record into this module.
#include "tb_sdk/TBModule_base.h"

#include <new>

class NullModule : public TBModule_base {
public:
    explicit NullModule(TBHostCallback host) : TBModule_base(host) { SelectProcessFunction(&NullModule::Process); }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "Null";
        info->id = "Null benchmark module";
        info->about = "Does nothing";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= 2) return false;
        const TBPinInfo pins[2] = {
            {&in, DIR_IN, DT_AUDIO, "In", "0", nullptr, 0, 0},
            {&out, DIR_OUT, DT_AUDIO, "Out", nullptr, nullptr, 0, 0},
        };
        *info = pins[index];
        return true;
    }

    virtual void Process(int32_t, int32_t) {}

private:
    float* in = nullptr;
    float* out = nullptr;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) NullModule(host);
}
