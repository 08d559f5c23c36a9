// A module that shows where its processing function finds a 16-byte aligned
// local: its one output carries the local's address modulo 16 in every
// sample. Built once as module libraries are built, and once assuming the
// stack 16-byte aligned on entry, as a 32-bit build without the alignment
// option would. Of the factory revision, so that nothing but the module's
// own code (the processing thunk and function) lies between the host's call
// and the local.
#include "tb_sdk/TBFactoryModule_base.h"

#include <new>
#include <stdint.h>

class StackProbeModule : public tb_factory::TBModule_base {
public:
    StackProbeModule(TBHostCallback host, int32_t host_context) : TBModule_base(host, host_context) {}

    void Startup() override {
        SelectProcessFunction<&StackProbeModule::Process>();
        TBModule_base::Startup();
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index != 0) return false;
        info->variable = &m_misalignment;
        info->direction = DIR_OUT;
        info->datatype = DT_AUDIO;
        info->name = "Misalignment";
        return true;
    }

    void Process(int32_t buffer_offset, int32_t sampleFrames) {
        // Left unwritten: an aligned store into it would fault in the
        // build that trusts the host's stack. The address leaves the
        // function, so the slot lies in the frame.
        alignas(16) float slot[4];
        volatile uintptr_t address = reinterpret_cast<uintptr_t>(slot);
        const float misalignment = static_cast<float>(address & 15u);
        for (int32_t i = 0; i < sampleFrames; ++i) m_misalignment[buffer_offset + i] = misalignment;
    }

private:
    float* m_misalignment = nullptr;
};

const TBModuleKind tb_module_kind = {"Stack probe", "tb_sdk stack probe", "Shows its frame's alignment."};

tb_factory::TBModule_base* tb_new_module(TBHostCallback host, int32_t host_context) {
    return new (std::nothrow) StackProbeModule(host, host_context);
}
