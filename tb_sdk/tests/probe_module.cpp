// A test module that exercises the SDK: it reports through its host what the
// SDK made it do, and takes commands through its "Command" pin. Built once
// per SDK revision and state from this one source.
#include "probe_protocol.h"

#include <cstring>
#include <new>

#if defined(TB_PROBE_FACTORY)
#include "tb_sdk/TBFactoryModule_base.h"
using ProbeBase = tb_factory::TBModule_base;
// The factory build takes the processing or scheduled function as a template argument, and the
// other build (39) takes it as a member-function pointer, so every later call site works for both
// builds through these two macros.
#define PROBE_SELECT(function) SelectProcessFunction<&function>()
#define PROBE_SCHEDULE(clock, function) ScheduleCall<&function>(clock)
#else
#include "tb_sdk/TBModule_base.h"
using ProbeBase = TBModule_base;
#if defined(TB_PROBE_EARLIER_STATE)
// Defining TB_PROBE_EARLIER_STATE builds the probe against the earlier SDK state, and the
// constructor at 65 hands that state to the base.
const TBSdkState kState = TBSdkState::earlier;
#else
const TBSdkState kState = TBSdkState::current;
#endif
#define PROBE_SELECT(function) SelectProcessFunction(&function)
#define PROBE_SCHEDULE(clock, function) ScheduleCall(clock, &function)
#endif


// These strings serve both DescribeModule and the factory's tb_module_kind, so both builds
// describe the module with the same text.
const char kProbeName[] = "Probe";
const char kProbeId[] = "tb_sdk probe";
const char kProbeAbout[] = "Reports what the SDK does.";

// The module reports every SDK callback it receives to the host as a private opcode. It mirrors
// audio input to output with a gain that shows which processing function ran. Changes of its
// COMMAND pin make it call into the SDK on the test's behalf.
class ProbeModule : public ProbeBase {
public:
#if defined(TB_PROBE_FACTORY)
    ProbeModule(TBHostCallback host, int32_t host_context) : ProbeBase(host, host_context) {}

    // Process is selected before the base start-up runs, so the first stretch of the first block
    // already has a processing function.
    void Startup() override {
        PROBE_SELECT(ProbeModule::Process);
        ProbeBase::Startup();
    }

    // Lets a test make module code reach pin `index` at any time.
    void SpareCall12(int32_t index, void*) override {
        // The READ report here carries the connection flag as its value and the pin's value,
        // converted numerically rather than copied bit for bit, as its clock. That is a different
        // field order from READ_PIN's.
        TBPin* pin = PinAt(index);
        pin->SendStatus(SampleClock(), Streaming);
        pin->SendMidi(SampleClock(), probe::kSentMidi);
        Report(probe::READ, index, pin->HasConnection() ? 1 : 0, static_cast<uint32_t>(pin->ValueAtClock()));
    }
#else
    // This build has no Startup override, so Process is selected as soon as the module is built.
    explicit ProbeModule(TBHostCallback host) : ProbeBase(host, kState) { PROBE_SELECT(ProbeModule::Process); }

    bool DescribeModule(TBModuleInfo* info) override {
        info->name = kProbeName;
        info->id = kProbeId;
        info->about = kProbeAbout;
        return true;
    }
#endif

    // The ask is reported before the range check, so a test sees every index the SDK asks for,
    // including refused ones. Indices below 0 or at or past m_config.described return false and
    // leave *info untouched. With described 4 and auto_duplicate set, only pin 3 carries the
    // duplicate flag. Both MIDI pins describe no variable.
    bool DescribePin(int32_t index, TBPinInfo* info) override {
        Report(probe::DESCRIBE_PIN, index, 0, 0);
        if (index < 0 || index >= m_config.described) return false;
        const TBPinInfo pins[probe::PIN_TOTAL] = {
            {&m_command, DIR_PARAMETER, DT_ENUM, "Command", "0", "range:0,32767", 0, 0},
            {&m_audio_in, DIR_IN, DT_AUDIO, "Audio In", "0", nullptr, 0, 0},
            {&m_audio_out, DIR_OUT, DT_AUDIO, "Audio Out", nullptr, nullptr, 0, 0},
            {nullptr, DIR_OUT, DT_MIDI, "MIDI Out", nullptr, nullptr, 0, 0},
            {&m_bool, DIR_IN, DT_BOOL, "Bool", "0", "Off,On", 0, 0},
            {&m_float, DIR_PARAMETER, DT_FLOAT, "Float", "0", nullptr, 0, 0},
            {m_text, DIR_IN, DT_TEXT, "Text", nullptr, nullptr, 0, 0},
            {nullptr, DIR_IN, DT_MIDI, "MIDI In", nullptr, nullptr, 0, 0},
            {&m_enum, DIR_IN, DT_ENUM, "Enum", "0", "a=0,b=1", 0, 0},
        };
        *info = pins[index];
        if (m_config.auto_duplicate && index == m_config.described - 1) info->flags |= PIN_FLAG_AUTO_DUPLICATE;
        return true;
    }

    // A null pointer is refused. Otherwise the whole Config is copied, replacing the defaults at
    // 171.
    bool SpareQuery4(void* ptr) override {
        if (ptr == nullptr) return false;
        std::memcpy(&m_config, ptr, sizeof m_config);
        return true;
    }

    // The COMMAND value is split into op (low four bits) and argument (the rest). For example,
    // CommandValue(5, 3) = 53 gives 53 & 15 = 5 (READ_PIN) and 53 >> 4 = 3. Because m_command is
    // 16 bits wide, the argument is bounded by that width.
    void PinChanged(TBPin* pin) override {
        Report(probe::PIN_CHANGED, pin->Index(), pin->Status(), SampleClock());
        Report(probe::PIN_VALUE, pin->Index(), StoredValue(pin), 0);
        if (pin->Index() == probe::COMMAND) RunCommand(m_command & 15, m_command >> 4);
    }

    // The extra value goes in the index field and the message in the value field. That matches the
    // MIDI entry of the Report enum.
    void MidiReceived(uint32_t clock, MidiWord message, int16_t extra) override {
        Report(probe::MIDI, extra, message, clock);
    }

    // Unity gain here and -1 in ProcessAlternate let a test tell, from the output samples alone,
    // which function processed a stretch.
    void Process(int32_t buffer_offset, int32_t sampleFrames) {
        Report(probe::PROCESS, buffer_offset, sampleFrames, SampleClock());
        Copy(buffer_offset, sampleFrames, 1.0f);
    }

    void ProcessAlternate(int32_t buffer_offset, int32_t sampleFrames) {
        Report(probe::PROCESS_ALT, buffer_offset, sampleFrames, SampleClock());
        Copy(buffer_offset, sampleFrames, -1.0f);
    }

    // SCHEDULE makes this function the target of a scheduled call.
    void Called() { Report(probe::CALL, 0, 0, SampleClock()); }

private:
    // The clock travels in the pointer argument, widened through uintptr_t, so it lands as the ptr
    // field of the host's call log.
    void Report(int32_t what, int32_t index, int32_t value, uint32_t clock) {
        AskHost(what, index, value, reinterpret_cast<void*>(static_cast<uintptr_t>(clock)));
    }

    // Copying is skipped while either audio variable is still null. Samples are indexed from the
    // start of the buffers, offset through offset + frames - 1.
    void Copy(int32_t offset, int32_t frames, float gain) {
        if (m_audio_in == nullptr || m_audio_out == nullptr) return;
        for (int32_t i = offset; i < offset + frames; ++i) m_audio_out[i] = gain * m_audio_in[i];
    }

    // The value is read at the width of the datatype: two signed bytes for enum, one byte for
    // bool, and the four raw bytes of a float. Any other datatype, or a pin without a variable,
    // gives 0.
    static int32_t StoredValue(const TBPin* pin) {
        const void* value = pin->Value();
        if (value == nullptr) return 0;
        switch (pin->Datatype()) {
        case DT_ENUM: { int16_t v; std::memcpy(&v, value, sizeof v); return v; }
        case DT_BOOL: { uint8_t v; std::memcpy(&v, value, sizeof v); return v; }
        case DT_FLOAT: { int32_t v; std::memcpy(&v, value, sizeof v); return v; }
        default: return 0;
        }
    }

    void RunCommand(int32_t op, int32_t argument) {
        switch (op) {
        case probe::SELECT_ALT: PROBE_SELECT(ProbeModule::ProcessAlternate); break;
        case probe::SELECT_MAIN: PROBE_SELECT(ProbeModule::Process); break;
        // With argument 0 the call is scheduled at the current clock.
        case probe::SCHEDULE: PROBE_SCHEDULE(SampleClock() + argument, ProbeModule::Called); break;
        case probe::SEND_MIDI: PinAt(probe::MIDI_OUT)->SendMidi(SampleClock() + argument, probe::kSentMidi); break;
        // Sending at clock - 1 is refused by the checks build and sent at the clock by the
        // unchecked build (see the final tests).
        case probe::SEND_MIDI_PAST: PinAt(probe::MIDI_OUT)->SendMidi(SampleClock() - 1, probe::kSentMidi); break;
        case probe::READ_PIN: {
            TBPin* pin = PinAt(argument);
            // The sample's bits are copied rather than converted, so NaN payloads and -0.0 survive
            // into the report. The connection flag goes in the clock field.
            float sample = pin->ValueAtClock();
            int32_t bits;
            std::memcpy(&bits, &sample, sizeof bits);
            Report(probe::READ, argument, bits, pin->HasConnection() ? 1 : 0);
            Report(probe::STATUS, argument, pin->Status(), 0);
            break;
        }
        case probe::REPORT_SETTINGS: {
            float rate = SampleRate();
            int32_t bits;
            std::memcpy(&bits, &rate, sizeof bits);
            Report(probe::SETTINGS, BlockSize(), bits, SampleClock());
            break;
        }
        case probe::SEND_STATUS: PinAt(argument)->SendStatus(SampleClock(), Streaming); break;
        default: break;
        }
    }

    // By default all nine pins are described and none is auto-duplicated, so a host that never
    // sends SpareQuery4 gets the full table.
    probe::Config m_config = {probe::PIN_TOTAL, 0};
    // The 16-bit width matches the two bytes StoredValue reads for DT_ENUM.
    int16_t m_command = 0;
    float* m_audio_in = nullptr;
    float* m_audio_out = nullptr;
    uint8_t m_bool = 0;
    float m_float = 0.0f;
    char m_text[16] = {};
    int16_t m_enum = 0;
};

#if defined(TB_PROBE_FACTORY)
// The factory build publishes its name, id and about text through this object instead of
// DescribeModule.
const TBModuleKind tb_module_kind = {kProbeName, kProbeId, kProbeAbout};

// The nothrow form of new yields null rather than throwing when allocation fails.
tb_factory::TBModule_base* tb_new_module(TBHostCallback host, int32_t host_context) {
    return new (std::nothrow) ProbeModule(host, host_context);
}
#else
TBModule_base* tb_new_module(TBHostCallback host) {
    return new (std::nothrow) ProbeModule(host);
}
#endif
