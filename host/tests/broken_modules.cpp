// Deliberately broken module libraries, for the validator to refuse.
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

// A module whose record carries the magic with its bytes swapped.
class WrongMagicModule : public TBModule_base {
public:
    explicit WrongMagicModule(TBHostCallback host) : TBModule_base(host) { Record()->magic = 0x7B505442; }
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) WrongMagicModule(host);
}

#endif

#endif
