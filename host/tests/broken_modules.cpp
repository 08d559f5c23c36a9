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
    int
    tb_not_a_module() {
    return 0;
}

#else

#include "tb_sdk/TBModule_base.h"

#include <chrono>
#include <cstdio>
#include <limits>
#include <new>
#include <thread>

#if defined(TB_BROKEN_HANDLE_LEAK) && defined(_WIN32)
#include <windows.h>
#elif defined(TB_BROKEN_HANDLE_LEAK)
#include <unistd.h>
#endif

#if defined(TB_BROKEN_LABEL_DEFAULT) || defined(TB_BROKEN_ENUM_DEFAULT) || defined(TB_BROKEN_START_VALUE)

// A module whose one parameter's description and variable disagree.
class PinDefaultModule : public TBModule_base {
public:
    explicit PinDefaultModule(TBHostCallback host) : TBModule_base(host) {}
    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index != 0) return false;
#if defined(TB_BROKEN_LABEL_DEFAULT)
        // The default names a label instead of a value.
        *info = TBPinInfo{&m_mode, DIR_PARAMETER, DT_ENUM, "Mode", "onesample", "latch=0,onesample=2", 0, 0};
#elif defined(TB_BROKEN_ENUM_DEFAULT)
        // The default is the value of no item.
        *info = TBPinInfo{&m_mode, DIR_PARAMETER, DT_ENUM, "Curve", "2", "Linear=0,Exponential=1", 0, 0};
#else
        // The member starts at the default's volts, not at its sample value.
        *info = TBPinInfo{&m_rate, DIR_PARAMETER, DT_FLOAT, "Rate", "1", nullptr, 0, 0};
#endif
        return true;
    }

private:
    int16_t m_mode = 0;
    float m_rate = 1.0f;
};

TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) PinDefaultModule(host);
}

#else

namespace {

enum Pins { kInputPin = 0, kOutputPin = 1, kFilePin = 2 };
#if defined(TB_BROKEN_FILE)
const int32_t kPinCount = 3;
#else
const int32_t kPinCount = 2;
#endif

#if defined(TB_BROKEN_PERIODIC_CALL)
const uint32_t kCallPeriod = 1000;  // samples
#endif

// Counts processing calls across every instance of the library.
int g_process_calls = 0;

#if defined(TB_BROKEN_INSTANCE_LEAK)
// Instances take a slot each and never give it back.
const int kInstanceSlots = 500;
int g_instances_made = 0;
#endif

#if defined(TB_BROKEN_HANDLE_LEAK)
// Every load of the library opens a handle it never closes.
#if defined(_WIN32)
const HANDLE g_leaked_handle = CreateEventA(nullptr, FALSE, FALSE, nullptr);
#else
const int g_leaked_handle = dup(0);
#endif
#endif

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
#if defined(TB_BROKEN_DESCRIBE_HANG)
        for (volatile int spin = 0;; spin = spin + 1) {
        }
#endif
        info->name = "Broken";
        info->id = "Broken";
        info->about = "A deliberately broken module";
        return true;
    }

    bool DescribePin(int32_t index, TBPinInfo* info) override {
        if (index < 0 || index >= kPinCount) return false;
        const TBPinInfo pins[] = {
            {&input, DIR_IN, DT_AUDIO, "In", "0", nullptr, 0, 0},
            {&output, DIR_OUT, DT_AUDIO, "Out", nullptr, nullptr, 0, 0},
            {nullptr, DIR_IN, DT_TEXT, "File", nullptr, "wav", PIN_FLAG_FILE_NAME, 0},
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
#elif defined(TB_BROKEN_SLEEP)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
#elif defined(TB_BROKEN_LUMPY)
        // Every 100th processing call of an instance works 2 ms, as a table
        // rebuilt now and then would.
        if (++m_calls % 100 == 0) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
#elif defined(TB_BROKEN_ALLOCATE)
        delete[] new (std::nothrow) float[count];
#elif defined(TB_BROKEN_CLOCK_WRAP)
        // Takes a clock that ran backwards (it wrapped) for a reset, and mutes.
        if (SampleClock() < m_last_clock) m_muted = true;
        m_last_clock = SampleClock();
#endif
        if (input == nullptr || output == nullptr) return;
#if defined(TB_BROKEN_UNWRITTEN)
        const int32_t written = count - 1;  // the call's last sample keeps what the host left there
#else
        const int32_t written = count;
#endif
        for (int32_t i = offset; i < offset + written; ++i) output[i] = Broken(input[i]);
#if defined(TB_BROKEN_CALL_RAMP)
        // A ramp that starts afresh with every processing call, so the output
        // depends on where the host splits its blocks.
        for (int32_t k = 0; k < written; ++k) output[offset + k] += 1e-3f * static_cast<float>(k);
#elif defined(TB_BROKEN_OVERRUN)
        output[offset + count] = 0.0f;  // one sample past the call
#elif defined(TB_BROKEN_STATUS_PER_CALL)
        // A status for every processing call rather than for a change of the
        // stream, so the output calls depend on where the host splits blocks.
        if (TBPin* out = PinAt(kOutputPin)) out->SendStatus(SampleClock(), Streaming);
#endif
    }

#if defined(TB_BROKEN_STUCK_EVENTS)
    // Processes every block in one call and never delivers an event, so
    // whatever the host queues stays queued.
    void RunBlock(int32_t buffer_offset, int32_t sampleFrames) override {
        Process(buffer_offset, sampleFrames);
    }
#elif defined(TB_BROKEN_PERIODIC_CALL)
    // Not broken: a module may keep a call of its own queued for ever, so it
    // is never idle.
    void Startup() override {
        TBModule_base::Startup();
        ScheduleCall(SampleClock() + kCallPeriod, &BrokenModule::CallAgain);
    }

    void CallAgain() {
        ScheduleCall(SampleClock() + kCallPeriod, &BrokenModule::CallAgain);
    }
#endif

#if defined(TB_BROKEN_FILE)
    // Reads the file's first bytes without asking whether it opened.
    void PinChanged(TBPin* pin) override {
        if (pin != PinAt(kFilePin)) return;
        char path[512] = "";
        AskHost(HOST_GET_TEXT, kFilePin, sizeof path, path);
        FILE* file = std::fopen(path, "rb");
        char header[4];
        if (std::fread(header, 1, sizeof header, file) == 0) std::puts("empty");
        std::fclose(file);
    }
#endif

private:
    float Broken(float in) const {
#if defined(TB_BROKEN_DENORMAL)
        return in * 1e-39f;
#elif defined(TB_BROKEN_NAN)
        return in > 1.0f ? std::numeric_limits<float>::quiet_NaN() : in;
#elif defined(TB_BROKEN_CLOCK_WRAP)
        return m_muted ? 0.0f : in;
#elif defined(TB_BROKEN_NONDETERMINISTIC)
        return in + static_cast<float>(g_process_calls) * 1e-3f;  // the count goes on across instances
#else
        return in;
#endif
    }

    float* input = nullptr;
    float* output = nullptr;
#if defined(TB_BROKEN_CLOCK_WRAP)
    uint32_t m_last_clock = 0;
    bool m_muted = false;
#endif
#if defined(TB_BROKEN_LUMPY)
    int m_calls = 0;
#endif
};

TBModule_base* tb_new_module(TBHostCallback host) {
#if defined(TB_BROKEN_INSTANCE_LEAK)
    if (g_instances_made == kInstanceSlots) return nullptr;
    ++g_instances_made;
#endif
    return new (std::nothrow) BrokenModule(host);
}

#endif

#endif
