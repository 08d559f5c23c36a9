// A module that writes its audio output carelessly in the way its "Fault"
// parameter names, for the host stand-in's output checks to catch.
#include "tb_sdk/TBModule_base.h"

#include <new>

namespace {

// The values follow the order of the unvalued labels in the Fault pin's item list, 0 through 3.
enum Fault : int16_t { kNone = 0, kSkipsLastSample = 1, kWritesPastTheCall = 2, kWritesBeforeTheBuffer = 3 };

class CarelessOutputModule : public TBModule_base {
public:
    explicit CarelessOutputModule(TBHostCallback host) : TBModule_base(host) {
        SelectProcessFunction(&CarelessOutputModule::Process);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "Careless Output";
        info->id = "tb careless output";
        info->about = "Writes its output wrongly on purpose.";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        const TBPinInfo pins[] = {
            {&m_out, DIR_OUT, DT_AUDIO, "Out", nullptr, nullptr, 0, 0},
            {&m_fault, DIR_PARAMETER, DT_ENUM, "Fault", "0",
             "none,skips last sample,writes past the call,writes before the buffer", 0, 0},
        };
        // Only pin 0 (Out) and pin 1 (Fault) exist.
        if (index < 0 || index >= 2) return false;
        *info = pins[index];
        return true;
    }

    virtual void Process(int32_t buffer_offset, int32_t sampleFrames) {
        // For example, offset 10 and 32 frames give an end of 41 under kSkipsLastSample, so index
        // 41 keeps whatever the host left there.
        const int32_t end = buffer_offset + sampleFrames - (m_fault == kSkipsLastSample ? 1 : 0);
        for (int32_t i = buffer_offset; i < end; ++i) m_out[i] = 0.25f;
        if (m_fault == kWritesPastTheCall) m_out[buffer_offset + sampleFrames] = 0.25f;
        if (m_fault == kWritesBeforeTheBuffer) m_out[-1] = 0.25f;
    }

private:
    // Set by the host through the Out pin's variable pointer.
    float* m_out = nullptr;
    // An int16_t, as the DT_ENUM pin's variable here; the host writes the chosen index into it.
    int16_t m_fault = kNone;
};

}  // namespace

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) CarelessOutputModule(host);
}
