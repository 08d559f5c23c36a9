/*
 * Runs a fixed table of named checks against a module library. Each check builds a fresh CheckRun
 * that loads the library through ModuleKind and drives new HostedModule instances with a Mersenne
 * Twister seeded from options.seed, so the same seed repeats the same run. RunCheck looks up a
 * name, calls the check's member pointer, turns thrown exceptions into failures and measures
 * process CPU time. Validate walks the table in order, and once a gate check fails it reports
 * every later check as skipped. Status words convert both ways for reports.
 */
#include "Validator.h"

#include "ModuleKind.h"
#include "PinText.h"

#include <cmath>
#include <ctime>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tbhost {

namespace {

// Null and empty text both count as missing.
bool HasText(const char* text) {
    return text != nullptr && text[0] != '\0';
}

// Parameters count as inputs, so they also receive random pin events.
bool IsInput(const TBPinInfo& pin) {
    return pin.direction == DIR_IN || pin.direction == DIR_PARAMETER;
}

bool ValidDirection(int32_t direction) {
    return direction == DIR_IN || direction == DIR_OUT || direction == DIR_PARAMETER;
}

bool ValidDatatype(int32_t datatype) {
    return datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_MIDI || datatype == 3 || datatype == DT_BOOL ||
           datatype == DT_AUDIO || datatype == DT_FLOAT;
}

// Templated on the array length, so the loop covers exactly the reserved array it is given.
template <size_t N>
bool AllZero(const int32_t (&words)[N]) {
    for (int32_t word : words)
        if (word != 0) return false;
    return true;
}

// What is wrong with one pin's description; empty when nothing is. An
// enumeration's default is read as the tool reads it (EnumDomain::DefaultOf).
std::string PinProblems(const TBPinInfo& pin) {
    // Each problem starts with a space and ends with a semicolon, so the caller can prefix a pin
    // label and strip the first space.
    std::ostringstream problems;
    if (!HasText(pin.name)) problems << " no name;";
    if (!ValidDirection(pin.direction)) problems << " direction " << pin.direction << " is no direction;";
    if (!ValidDatatype(pin.datatype)) problems << " datatype " << pin.datatype << " is no datatype;";
    if (pin.direction == DIR_PARAMETER && pin.datatype != DT_ENUM && pin.datatype != DT_FLOAT)
        problems << " a parameter must be an enumeration or a float;";
    if (pin.direction == DIR_OUT && pin.default_value != nullptr) problems << " an output gives a default;";
    // The default of an enumeration is checked against its domain only once the text has parsed. A
    // default on any other datatype must be a decimal number.
    if (pin.datatype == DT_ENUM) {
        EnumDomain domain;
        std::string error;
        int32_t value = 0;
        if (!HasText(pin.datatype_extra) || !ParseEnumText(pin.datatype_extra, &domain, &error))
            problems << " enumeration text unreadable (" << (HasText(pin.datatype_extra) ? error : "none") << ");";
        else if (pin.default_value != nullptr && !domain.DefaultOf(pin.default_value, &value, &error))
            problems << " default \"" << pin.default_value << "\" " << error << ";";
    } else if (pin.default_value != nullptr) {
        double number = 0.0;
        if (!ParseNumber(pin.default_value, &number)) problems << " default \"" << pin.default_value << "\" is no number;";
    }
    // A file-name text pin needs an extension without a dot: "wav" passes, ".wav" and a missing
    // text fail.
    if (pin.datatype == DT_TEXT && (pin.flags & PIN_FLAG_FILE_NAME) != 0 &&
        (!HasText(pin.datatype_extra) || std::string(pin.datatype_extra).find('.') != std::string::npos))
        problems << " a file-name pin needs a bare extension;";
    return problems.str();
}

struct Outcome {
    CheckStatus status;
    std::string detail;
};

// The detail is empty on a pass.
Outcome PassIf(bool passed, const std::string& why_not) {
    return passed ? Outcome{CheckStatus::Passed, std::string()} : Outcome{CheckStatus::Failed, why_not};
}

Outcome Skip(const std::string& why) {
    return {CheckStatus::Skipped, why};
}

// One check on one library: loads the library, then drives fresh module
// objects from it with random choices that follow from the seed alone.
class CheckRun {
public:
    // A load failure is kept rather than thrown, so LibraryLoads can report it; RunCheck keeps the
    // other checks from running on a null m_kind.
    CheckRun(const std::string& path, const ValidationOptions& options)
        : m_options(options), m_random(options.seed) {
        m_kind = ModuleKind::Load(path, &m_load_error);
    }

    Outcome LibraryLoads() { return PassIf(m_kind != nullptr, m_load_error); }

    Outcome OneRevision() {
        return PassIf(!m_kind->ExportsBoth(), "exports main as well as getModuleProperties and makeModule");
    }

    // Factory modules are made with host context 0x5EED so the record can be checked to have kept
    // it. The two revisions lay out different records, so each branch checks its own fields.
    Outcome Record() {
        std::ostringstream wrong;
        if (m_kind->IsFactory()) {
            std::unique_ptr<HostedModule> module =
                HostedModule::CreateFactory(m_kind->Make(), 0, TB_MODULE_TYPE_OBJECT, 0x5EED);
            if (!module) return PassIf(false, "makeModule(0, 1) answered null");
            const TBFactoryRecord& r = *module->FactoryRecord();
            if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
            if (r.fixed_one != 1) wrong << " word 4 is " << r.fixed_one << ", not 1;";
            if (r.host_context != 0x5EED) wrong << " the host context was not kept;";
            if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr || r.event_entry == nullptr)
                wrong << " an entry or the object is null;";
            if (r.reserved_16 != 0 || !AllZero(r.reserved_32)) wrong << " a reserved word is not 0;";
        } else {
            std::unique_ptr<HostedModule> module = m_kind->NewInstance();
            if (!module) return PassIf(false, "main answered null");
            const TBModuleRecord& r = *module->Record();
            if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
            if (r.fixed_one != 1) wrong << " word 40 is " << r.fixed_one << ", not 1;";
            if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr)
                wrong << " an entry or the object is null;";
            if (!AllZero(r.reserved_8) || r.reserved_36 != 0 || !AllZero(r.reserved_48))
                wrong << " a reserved word is not 0;";
        }
        // substr(1) drops the leading space of the first problem; an empty text is passed whole.
        return PassIf(wrong.str().empty(), wrong.str().substr(wrong.str().empty() ? 0 : 1));
    }

    // Expects getModuleProperties to answer 1 for kind 0 and 0 for kind 1, with
    // TB_MODULE_KIND_FLAGS in both. makeModule must then answer null for kind 1 and for type 2.
    Outcome FactoryEntries() {
        if (!m_kind->IsFactory()) return Skip("a single-module library has no factory entries");
        TBModuleInfo first = TBModuleInfo();
        TBModuleInfo second = TBModuleInfo();
        const int32_t answer0 = m_kind->Properties()(0, &first);
        const int32_t answer1 = m_kind->Properties()(1, &second);
        if (answer0 != 1 || answer1 != 0 || first.flags != TB_MODULE_KIND_FLAGS || second.flags != TB_MODULE_KIND_FLAGS)
            return PassIf(false, "getModuleProperties answers " + std::to_string(answer0) + " and " +
                                     std::to_string(answer1) + ", flags " + std::to_string(first.flags) + " and " +
                                     std::to_string(second.flags) + " for kinds 0 and 1");
        TBFactoryRecord* other_kind = m_kind->Make()(1, TB_MODULE_TYPE_OBJECT, nullptr, 0);
        TBFactoryRecord* other_type = m_kind->Make()(0, 2, nullptr, 0);
        return PassIf(other_kind == nullptr && other_type == nullptr, "makeModule created a module for kind 1 or type 2");
    }

    Outcome ModuleDescription() {
        TBModuleInfo info = TBModuleInfo();
        const bool described = m_kind->Describe(&info);
        return PassIf(described && HasText(info.name) && HasText(info.id) && HasText(info.about),
                      described ? "a text is missing or empty" : "the module gave no description");
    }

    // On a pass the detail gives the count, such as "3 pins". Otherwise each faulty pin is listed
    // by index.
    Outcome PinDescriptions() {
        std::unique_ptr<HostedModule> module = m_kind->NewInstance();
        const std::vector<TBPinInfo>& pins = module->DescribePins();
        std::ostringstream problems;
        for (size_t i = 0; i < pins.size(); ++i) {
            const std::string found = PinProblems(pins[i]);
            if (!found.empty()) problems << " pin " << i << ":" << found;
        }
        if (!problems.str().empty()) return PassIf(false, problems.str().substr(1));
        return {CheckStatus::Passed, std::to_string(pins.size()) + " pins"};
    }

    Outcome NoPinBelowZero() {
        std::unique_ptr<HostedModule> module = m_kind->NewInstance();
        TBPinInfo beyond = TBPinInfo();
        // Index -1 must be answered 0.
        return PassIf(module->Dispatch(DISPATCH_DESCRIBE_PIN, -1, 0, &beyond) == 0, "pin -1 was described");
    }

    Outcome IdleAfterCreation() {
        if (m_kind->IsFactory()) return Skip("the factory revision keeps its events in the host");
        std::unique_ptr<HostedModule> module = m_kind->NewInstance();
        return PassIf(module->Dispatch(DISPATCH_IS_IDLE) == 1, "DISPATCH_IS_IDLE answered 0");
    }

    // Each of the 50 instances starts at a random clock and runs one 64-frame block. The
    // even-indexed instances then shut down while the odd ones run another block, so shutting some
    // down must not disturb the others. The call comes before && so every Shutdown runs even after
    // a failure.
    Outcome ManyInstances() {
        std::vector<std::unique_ptr<HostedModule>> instances;
        for (int i = 0; i < 50; ++i) {
            instances.push_back(m_kind->NewInstance());
            if (!instances.back()) return PassIf(false, "instance " + std::to_string(i) + " was refused");
            instances.back()->SetClock(static_cast<uint32_t>(m_random()));
            instances.back()->Startup();
            instances.back()->RunBlock(64);
        }
        bool shut = true;
        for (size_t i = 0; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
        for (size_t i = 1; i < instances.size(); i += 2) instances[i]->RunBlock(32);
        for (size_t i = 1; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
        return PassIf(shut, "DISPATCH_SHUTDOWN did not answer 1");
    }

    Outcome NullHost() {
        // The first instance only tests that the entry accepts a null callback; its destructor
        // shuts it down at once. The driven instance is a separate one.
        if (!m_kind->NewInstance(false)) return PassIf(false, "the entry refused a null callback");
        std::unique_ptr<HostedModule> module = StartedInstance(false);
        Drive(*module, 20, true);
        return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    Outcome RandomDriving() {
        std::unique_ptr<HostedModule> module = StartedInstance();
        // One random draw picks 44100 or 48000.
        module->SetSampleRate(m_random() % 2 == 0 ? 44100.0f : 48000.0f);
        Drive(*module, m_options.random_blocks, true);
        return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    Outcome FiniteOutputs() {
        std::unique_ptr<HostedModule> module = StartedInstance();
        // Half the blocks plus one, such as 151 for 300, with finite, in-domain inputs only.
        const std::string found = Drive(*module, m_options.random_blocks / 2 + 1, false);
        return PassIf(found.empty(), found);
    }

    Outcome MidiBurst() {
        std::unique_ptr<HostedModule> module = StartedInstance();
        const uint32_t start = module->Clock();
        // 5000 events are stamped within 6400 samples of the start. 101 blocks of 64 cover 6464
        // samples, past the latest stamp of start + 6399, so every event should be due. Clearing
        // the call log after each block keeps it small.
        for (int i = 0; i < 5000; ++i) module->QueueMidi(start + static_cast<uint32_t>(m_random() % 6400), RandomWord());
        for (int block = 0; block < 101; ++block) {
            module->RunBlock(64);
            module->ClearCalls();
        }
        // Factory modules leave their events in the host queue, so pending events are counted
        // there; the others are asked DISPATCH_IS_IDLE.
        const bool drained = module->IsFactory() ? module->PendingEvents() == 0 : module->Dispatch(DISPATCH_IS_IDLE) == 1;
        return PassIf(drained && module->Shutdown() == 1,
                      "events stayed queued after their time, or shutdown did not answer 1");
    }

    Outcome ShutdownWithEvents() {
        std::unique_ptr<HostedModule> module = StartedInstance();
        // 100 events stamped within 1000 samples, none of them processed before the shutdown.
        QueueRandomEvents(*module, 100, 1000, true);
        return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    bool Loaded() const { return m_kind != nullptr; }
    const std::string& LoadError() const { return m_load_error; }

private:
    // A new instance, started; the random inputs and events follow the pins
    // it describes.
    std::unique_ptr<HostedModule> StartedInstance(bool with_callback = true) {
        // m_pins is taken from this instance, and the helpers below index pins by it, so they must
        // run after this call. A null instance throws, and RunCheck turns that into a failure.
        std::unique_ptr<HostedModule> module = m_kind->NewInstance(with_callback);
        if (!module) throw std::runtime_error("the module entry answered null");
        m_pins = module->DescribePins();
        module->Startup();
        return module;
    }

    // Runs random blocks with random inputs and events. Wild inputs include
    // NaN, infinities and huge values; otherwise every input stays finite
    // and within its pin's domain, and the answer names the first output
    // sample that is not finite.
    std::string Drive(HostedModule& module, int32_t blocks, bool wild) {
        std::string found;
        for (int32_t b = 0; b < blocks; ++b) {
            // Frames run from 1 to 4096, and the offset is drawn so that offset + frames never
            // exceeds kBufferCapacity. The random draws come in a fixed order, so one seed repeats
            // every block.
            const int32_t frames = 1 + static_cast<int32_t>(m_random() % 4096);
            const int32_t offset = static_cast<int32_t>(m_random() % (HostedModule::kBufferCapacity - frames + 1));
            FillAudioInputs(module, offset, frames, wild);
            if (m_random() % 3 == 0) QueueRandomEvents(module, 1 + m_random() % 8, frames, wild);
            if (wild && m_random() % 5 == 0) QueueMidiRun(module, frames);
            // About one wild block in twenty jumps the clock forward by up to 4999 samples and
            // asks the module to resync.
            if (wild && m_random() % 20 == 0) {
                module.SetClock(module.Clock() + m_random() % 5000);
                module.Dispatch(DISPATCH_RESYNC);
            }
            module.RunBlock(frames, offset);
            module.ClearCalls();
            // Only the first non-finite output is kept, and outputs are checked only when inputs
            // were tame.
            if (found.empty() && !wild) found = FirstNonFiniteOutput(module, offset, frames, b);
        }
        return found;
    }

    // Fills only the window [offset, offset + frames) that the next block processes.
    void FillAudioInputs(HostedModule& module, int32_t offset, int32_t frames, bool wild) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_AUDIO || !IsInput(m_pins[p])) continue;
            float* buffer = module.Buffer(static_cast<int32_t>(p));
            for (int32_t i = offset; i < offset + frames; ++i) buffer[i] = RandomSample(wild);
        }
    }

    // Scans only the window just processed, output audio pins only.
    std::string FirstNonFiniteOutput(HostedModule& module, int32_t offset, int32_t frames, int32_t block) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_AUDIO || m_pins[p].direction != DIR_OUT) continue;
            const float* buffer = module.Buffer(static_cast<int32_t>(p));
            for (int32_t i = offset; i < offset + frames; ++i)
                if (!std::isfinite(buffer[i]))
                    return "output pin " + std::to_string(p) + " gave " + std::to_string(buffer[i]) + " in block " +
                           std::to_string(block);
        }
        return std::string();
    }

    void QueueRandomEvents(HostedModule& module, uint32_t count, int32_t within, bool wild) {
        std::vector<int32_t> inputs;
        for (size_t p = 0; p < m_pins.size(); ++p)
            if (IsInput(m_pins[p])) inputs.push_back(static_cast<int32_t>(p));
        if (inputs.empty()) return;
        for (uint32_t e = 0; e < count; ++e) {
            const int32_t pin = inputs[m_random() % inputs.size()];
            // within is at least 1 at every call, so the modulo is defined; stamps fall within
            // that many samples of the current clock.
            const uint32_t stamp = module.Clock() + static_cast<uint32_t>(m_random() % within);
            const int32_t status = static_cast<int32_t>(m_random() % 3);
            // A MIDI pin gets a MIDI event instead of a pin event.
            if (m_pins[pin].datatype == DT_MIDI) {
                module.QueueMidi(stamp, RandomWord());
                continue;
            }
            // A text pin gets its text set before the event: a random path when wild, otherwise
            // empty.
            if (m_pins[pin].datatype == DT_TEXT) module.SetText(pin, wild ? RandomPath() : std::string());
            module.QueuePinEvent(stamp, pin, status, RandomValue(m_pins[pin], wild));
        }
    }

    void QueueMidiRun(HostedModule& module, int32_t within) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_MIDI || !IsInput(m_pins[p])) continue;
            // Up to 199 events for each MIDI input.
            const uint32_t count = m_random() % 200;
            for (uint32_t e = 0; e < count; ++e)
                module.QueueMidi(module.Clock() + static_cast<uint32_t>(m_random() % within), RandomWord());
        }
    }

    int32_t RandomWord() { return static_cast<int32_t>(m_random()); }

    float RandomSample(bool wild) {
        // The finite value is drawn every time, even when a special replaces it. So a wild run
        // consumes the same draws as a tame one up to that point.
        const float finite = std::uniform_real_distribution<float>(-2.0f, 2.0f)(m_random);
        if (!wild) return finite;
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, -0.0f, 1e-40f,
                                  std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
        // About one wild sample in four is one of the ten specials.
        return m_random() % 4 == 0 ? specials[m_random() % 10] : finite;
    }

    int32_t RandomValue(const TBPinInfo& pin, bool wild) {
        // When wild, half the values are a raw random word, whatever the datatype.
        if (wild && m_random() % 2 == 0) return RandomWord();
        switch (pin.datatype) {
        case DT_FLOAT: {
            const float value = RandomSample(wild);
            int32_t bits;
            std::memcpy(&bits, &value, sizeof bits);
            return bits;
        }
        case DT_BOOL: return static_cast<int32_t>(m_random() % 2);
        case DT_ENUM: {
            EnumDomain domain;
            std::string error;
            if (pin.datatype_extra == nullptr || !ParseEnumText(pin.datatype_extra, &domain, &error)) return 0;
            // Range bounds are inclusive: for "range:0,127" the span is 128, so values 0 to 127
            // can be drawn. Text that does not parse gives 0.
            if (domain.is_range)
                return domain.low + static_cast<int32_t>(m_random() % (static_cast<uint32_t>(domain.high - domain.low) + 1));
            return domain.items[m_random() % domain.items.size()].value;
        }
        default: return RandomWord();
        }
    }

    std::string RandomPath() {
        const char* paths[] = {"", "/nonexistent/file.wav", "Z:\\nothing.wav", "\x01\x02\x03", "."};
        // One of the five paths, chosen uniformly.
        return paths[m_random() % 5];
    }

    ValidationOptions m_options;
    std::mt19937 m_random;
    std::unique_ptr<ModuleKind> m_kind;
    std::string m_load_error;
    // The pins of the instance last started by StartedInstance.
    std::vector<TBPinInfo> m_pins;
};

struct CheckEntry {
    CheckInfo info;
    // A member pointer, called on a fresh CheckRun by RunCheck.
    Outcome (CheckRun::*run)();
};

const std::vector<CheckEntry>& CheckTable() {
    // Order matters: Validate runs the checks in this order. The third field marks a gate;
    // library-loads and record are gates, so a failure in either skips every later check.
    static const std::vector<CheckEntry> table = {
        {{"library-loads", "the library loads and exports a module entry", true}, &CheckRun::LibraryLoads},
        {{"one-revision", "the library exports the entries of one SDK revision only", false}, &CheckRun::OneRevision},
        {{"record", "the entry creates a module whose record is as the interface fixes it", true}, &CheckRun::Record},
        {{"factory-entries", "getModuleProperties describes kind 0 only, with flags 2080; makeModule refuses other "
                             "kinds and types", false},
         &CheckRun::FactoryEntries},
        {{"module-description", "the module description has a name, an identifier and a help text", false},
         &CheckRun::ModuleDescription},
        {{"pin-descriptions", "every pin description is well formed", false}, &CheckRun::PinDescriptions},
        {{"no-pin-below-zero", "no pin is described below index 0", false}, &CheckRun::NoPinBelowZero},
        {{"idle-after-creation", "a new module is idle", false}, &CheckRun::IdleAfterCreation},
        {{"many-instances", "50 instances live side by side", false}, &CheckRun::ManyInstances},
        {{"null-host", "the module runs with a null host callback", false}, &CheckRun::NullHost},
        {{"random-driving", "random blocks, offsets, pin values and events (NaN, infinities, huge values)", false},
         &CheckRun::RandomDriving},
        {{"finite-outputs", "finite outputs for finite inputs", false}, &CheckRun::FiniteOutputs},
        {{"midi-burst", "a burst of 5000 MIDI events is delivered in time", false}, &CheckRun::MidiBurst},
        {{"shutdown-with-events", "shutdown with events still queued", false}, &CheckRun::ShutdownWithEvents},
    };
    return table;
}

const CheckEntry* FindEntry(const std::string& name) {
    for (const CheckEntry& entry : CheckTable())
        if (name == entry.info.name) return &entry;
    return nullptr;
}

// std::clock measures processor time used by the process, not wall time.
double ProcessCpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

}  // namespace

const char* StatusWord(CheckStatus status) {
    switch (status) {
    case CheckStatus::Passed: return "pass";
    case CheckStatus::Warned: return "warn";
    case CheckStatus::Failed: return "fail";
    case CheckStatus::Skipped: return "skip";
    case CheckStatus::Crashed: return "crashed";
    case CheckStatus::TimedOut: return "timeout";
    }
    // Reached only by a value outside the listed statuses.
    return "fail";
}

// The inverse of StatusWord, found by trying each status in turn.
bool StatusFromWord(const std::string& word, CheckStatus* status) {
    for (CheckStatus s : {CheckStatus::Passed, CheckStatus::Warned, CheckStatus::Failed, CheckStatus::Skipped,
                          CheckStatus::Crashed, CheckStatus::TimedOut}) {
        if (word == StatusWord(s)) {
            *status = s;
            return true;
        }
    }
    return false;
}

// Warnings and skips do not make the library fail.
bool LetsLibraryPass(CheckStatus status) {
    return status == CheckStatus::Passed || status == CheckStatus::Warned || status == CheckStatus::Skipped;
}

const std::vector<CheckInfo>& Checks() {
    // Built once from the table, in the table's order.
    static const std::vector<CheckInfo> checks = [] {
        std::vector<CheckInfo> infos;
        for (const CheckEntry& entry : CheckTable()) infos.push_back(entry.info);
        return infos;
    }();
    return checks;
}

const CheckInfo* FindCheck(const std::string& name) {
    const CheckEntry* entry = FindEntry(name);
    return entry != nullptr ? &entry->info : nullptr;
}

// An unknown name fails with a detail naming it. If the library did not load, every check except
// library-loads fails with the load error. Any std::exception a check throws becomes a failure
// with its message. CPU time includes loading the library.
CheckResult RunCheck(const std::string& library_path, const std::string& check, const ValidationOptions& options) {
    CheckResult result;
    result.name = check;
    result.seed = options.seed;
    const double start = ProcessCpuSeconds();
    const CheckEntry* entry = FindEntry(check);
    Outcome outcome{CheckStatus::Failed, "no check is named \"" + check + "\""};
    if (entry != nullptr) {
        try {
            CheckRun run(library_path, options);
            if (!run.Loaded() && entry->run != &CheckRun::LibraryLoads)
                outcome = {CheckStatus::Failed, run.LoadError()};
            else
                outcome = (run.*entry->run)();
        } catch (const std::exception& e) {
            outcome = {CheckStatus::Failed, e.what()};
        }
    }
    result.status = outcome.status;
    result.detail = outcome.detail;
    result.cpu_seconds = ProcessCpuSeconds() - start;
    return result;
}

std::vector<CheckResult> Validate(const std::string& library_path, const ValidationOptions& options) {
    std::vector<CheckResult> results;
    std::string failed_gate;
    // Only a Failed status on a gate check closes the gate. After that every later check is
    // reported skipped, for example "not run: record failed", and keeps the seed.
    for (const CheckInfo& check : Checks()) {
        if (!failed_gate.empty()) {
            CheckResult skipped;
            skipped.name = check.name;
            skipped.status = CheckStatus::Skipped;
            skipped.detail = "not run: " + failed_gate + " failed";
            skipped.seed = options.seed;
            results.push_back(skipped);
            continue;
        }
        results.push_back(RunCheck(library_path, check.name, options));
        if (check.gate && results.back().status == CheckStatus::Failed) failed_gate = check.name;
    }
    return results;
}

}  // namespace tbhost
