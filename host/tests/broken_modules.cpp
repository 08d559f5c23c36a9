// Deliberately broken module libraries, for the validator to refuse. Each
// library is built with one TB_BROKEN_* definition naming its fault; the
// module itself passes its audio input through to its output.
#if defined(TB_BROKEN_NO_ENTRY)

// A library that exports something, but no module entry.
extern "C"
#if defined(__GNUC__) && !defined(_WIN32)
    __attribute__((visibility("default")))
#elif defined(_WIN32)
    __declspec(dllexport)
#endif
    int tb_not_a_module() {
    return 0;
}

#else

#include "tb_sdk/TBModule_base.h"

#include <new>

#if defined(TB_BROKEN_LABEL_DEFAULT)

// A module whose enumeration default names a label instead of a value.
class LabelDefaultModule : public TBModule_base {
public:
    explicit LabelDefaultModule(TBHostCallback host) : TBModule_base(host) {}
    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index != 0) return false;
        *info = TBPinInfo{&m_mode, DIR_PARAMETER, DT_ENUM, "Mode", "onesample", "latch=0,onesample=2", 0, 0};
        return true;
    }

private:
    int16_t m_mode = 0;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) LabelDefaultModule(host);
}

#else

namespace {

enum Pins { kInputPin = 0, kOutputPin = 1, kPinCount = 2 };

// Counts processing calls across every instance of the library.
int g_process_calls = 0;

}  // namespace

class BrokenModule : public TBModule_base {
public:
    explicit BrokenModule(TBHostCallback host) : TBModule_base(host) {
#if defined(TB_BROKEN_MAGIC)
        Record()->magic = 0x7B505442;  // the magic with its bytes swapped
#endif
        SelectProcessFunction(&BrokenModule::Process);
    }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = "Broken";
        info->id = "Broken";
        info->about = "A deliberately broken module";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[kPinCount] = {
            {&input, DIR_IN, DT_AUDIO, "In", "0", nullptr, 0, 0},
            {&output, DIR_OUT, DT_AUDIO, "Out", nullptr, nullptr, 0, 0},
        };
        *info = pins[index];
        return true;
    }

    void Process(int32_t offset, int32_t count) {
        ++g_process_calls;
#if defined(TB_BROKEN_CRASH)
        // Crashes on the 21st processing call of the process.
        if (g_process_calls == 21) *static_cast<volatile int*>(nullptr) = 1;
#elif defined(TB_BROKEN_HANG)
        // Never returns from the 3rd processing call on.
        if (g_process_calls >= 3)
            for (volatile int spin = 0;; spin = spin + 1) {
            }
#endif
        if (input == nullptr || output == nullptr) return;
        for (int32_t i = offset; i < offset + count; ++i) output[i] = input[i];
    }

private:
    float* input = nullptr;
    float* output = nullptr;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) BrokenModule(host);
}

#endif

#endif
