#include "Validator.h"

#include "ModuleKind.h"
#include "PinText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>

namespace tbhost {

namespace {

bool HasText(const char* text) {
    return text != nullptr && text[0] != '\0';
}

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

template <size_t N>
bool AllZero(const int32_t (&words)[N]) {
    for (int32_t word : words)
        if (word != 0) return false;
    return true;
}

// What is wrong with one pin's description; empty when nothing is. An
// enumeration's default is read as the tool reads it (EnumDomain::DefaultOf).
std::string PinProblems(const TBPinInfo& pin) {
    std::ostringstream problems;
    if (!HasText(pin.name)) problems << " no name;";
    if (!ValidDirection(pin.direction)) problems << " direction " << pin.direction << " is no direction;";
    if (!ValidDatatype(pin.datatype)) problems << " datatype " << pin.datatype << " is no datatype;";
    if (pin.direction == DIR_PARAMETER && pin.datatype != DT_ENUM && pin.datatype != DT_FLOAT)
        problems << " a parameter must be an enumeration or a float;";
    if (pin.direction == DIR_OUT && pin.default_value != nullptr) problems << " an output gives a default;";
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
    if (pin.datatype == DT_TEXT && (pin.flags & PIN_FLAG_FILE_NAME) != 0 &&
        (!HasText(pin.datatype_extra) || std::string(pin.datatype_extra).find('.') != std::string::npos))
        problems << " a file-name pin needs a bare extension;";
    return problems.str();
}

class Validation {
public:
    explicit Validation(const ValidationOptions& options) : m_options(options), m_random(options.seed) {}

    std::vector<CheckResult> Run(const std::string& path) {
        std::string error;
        std::unique_ptr<ModuleKind> kind = ModuleKind::Load(path, &error);
        Check("library loads and exports a module entry", kind != nullptr, error);
        if (!kind) return m_results;
        Check("exports the entries of one SDK revision only", !kind->ExportsBoth(),
              "exports main as well as getModuleProperties and makeModule");
        if (!CheckRecord(*kind)) return m_results;
        if (kind->IsFactory()) CheckFactoryEntries(*kind);
        std::unique_ptr<HostedModule> probe = kind->NewInstance();
        m_pins = probe->DescribePins();
        CheckDescriptions(*kind, *probe);
        if (!kind->IsFactory())
            Check("idle right after creation", probe->Dispatch(DISPATCH_IS_IDLE) == 1, "DISPATCH_IS_IDLE answered 0");
        probe.reset();
        CheckManyInstances(*kind);
        CheckNullHost(*kind);
        CheckRandomDriving(*kind);
        CheckFiniteOutputs(*kind);
        CheckMidiBurst(*kind);
        CheckShutdownWithEvents(*kind);
        return m_results;
    }

private:
    void Check(const std::string& name, bool passed, const std::string& detail) {
        m_results.push_back({name, passed, passed ? std::string() : detail});
    }

    bool CheckRecord(const ModuleKind& kind) {
        std::ostringstream wrong;
        if (kind.IsFactory()) {
            std::unique_ptr<HostedModule> module =
                HostedModule::CreateFactory(kind.Make(), 0, TB_MODULE_TYPE_OBJECT, 0x5EED);
            if (!module) {
                Check("makeModule(0, 1) creates a module", false, "it answered null");
                return false;
            }
            const TBFactoryRecord& r = *module->FactoryRecord();
            if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
            if (r.fixed_one != 1) wrong << " word 4 is " << r.fixed_one << ", not 1;";
            if (r.host_context != 0x5EED) wrong << " the host context was not kept;";
            if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr || r.event_entry == nullptr)
                wrong << " an entry or the object is null;";
            if (r.reserved_16 != 0 || !AllZero(r.reserved_32)) wrong << " a reserved word is not 0;";
        } else {
            std::unique_ptr<HostedModule> module = kind.NewInstance();
            if (!module) {
                Check("main creates a module", false, "it answered null");
                return false;
            }
            const TBModuleRecord& r = *module->Record();
            if (r.magic != TB_RECORD_MAGIC) wrong << " magic is 0x" << std::hex << r.magic << std::dec << ";";
            if (r.fixed_one != 1) wrong << " word 40 is " << r.fixed_one << ", not 1;";
            if (r.object == nullptr || r.dispatcher == nullptr || r.process == nullptr)
                wrong << " an entry or the object is null;";
            if (!AllZero(r.reserved_8) || r.reserved_36 != 0 || !AllZero(r.reserved_48))
                wrong << " a reserved word is not 0;";
        }
        Check("record as the interface fixes it", wrong.str().empty(), wrong.str());
        return wrong.str().empty();
    }

    void CheckFactoryEntries(const ModuleKind& kind) {
        TBModuleInfo first = TBModuleInfo();
        TBModuleInfo second = TBModuleInfo();
        const int32_t answer0 = kind.Properties()(0, &first);
        const int32_t answer1 = kind.Properties()(1, &second);
        Check("getModuleProperties describes kind 0 only, with flags 2080",
              answer0 == 1 && answer1 == 0 && first.flags == TB_MODULE_KIND_FLAGS && second.flags == TB_MODULE_KIND_FLAGS,
              "answers " + std::to_string(answer0) + " and " + std::to_string(answer1) + ", flags " +
                  std::to_string(first.flags) + " and " + std::to_string(second.flags));
        TBFactoryRecord* other_kind = kind.Make()(1, TB_MODULE_TYPE_OBJECT, nullptr, 0);
        TBFactoryRecord* other_type = kind.Make()(0, 2, nullptr, 0);
        Check("makeModule refuses other kinds and types", other_kind == nullptr && other_type == nullptr,
              "it created a module for kind 1 or type 2");
    }

    void CheckDescriptions(const ModuleKind& kind, HostedModule& module) {
        TBModuleInfo info = TBModuleInfo();
        const bool described = kind.Describe(&info);
        Check("module description has a name, an identifier and a help text",
              described && HasText(info.name) && HasText(info.id) && HasText(info.about),
              described ? "a text is missing or empty" : "the module gave no description");
        std::ostringstream problems;
        for (size_t i = 0; i < m_pins.size(); ++i) {
            const std::string found = PinProblems(m_pins[i]);
            if (!found.empty()) problems << " pin " << i << ":" << found;
        }
        Check("pin descriptions well formed (" + std::to_string(m_pins.size()) + " pins)", problems.str().empty(),
              problems.str());
        TBPinInfo beyond = TBPinInfo();
        Check("no description below index 0",
              module.Dispatch(DISPATCH_DESCRIBE_PIN, -1, 0, &beyond) == 0, "pin -1 was described");
    }

    void CheckManyInstances(const ModuleKind& kind) {
        std::vector<std::unique_ptr<HostedModule>> instances;
        for (int i = 0; i < 50; ++i) {
            instances.push_back(kind.NewInstance());
            if (!instances.back()) {
                Check("50 instances live side by side", false, "instance " + std::to_string(i) + " was refused");
                return;
            }
            instances.back()->SetClock(static_cast<uint32_t>(m_random()));
            instances.back()->Startup();
            instances.back()->RunBlock(64);
        }
        bool shut = true;
        for (size_t i = 0; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
        for (size_t i = 1; i < instances.size(); i += 2) instances[i]->RunBlock(32);
        for (size_t i = 1; i < instances.size(); i += 2) shut = instances[i]->Shutdown() == 1 && shut;
        Check("50 instances live side by side", shut, "DISPATCH_SHUTDOWN did not answer 1");
    }

    void CheckNullHost(const ModuleKind& kind) {
        std::unique_ptr<HostedModule> module = kind.NewInstance(false);
        if (!module) {
            Check("runs with a null host callback", false, "the entry refused a null callback");
            return;
        }
        module->Startup();
        Drive(*module, 20, true);
        Check("runs with a null host callback", module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    void CheckRandomDriving(const ModuleKind& kind) {
        std::unique_ptr<HostedModule> module = kind.NewInstance();
        module->SetSampleRate(m_random() % 2 == 0 ? 44100.0f : 48000.0f);
        module->Startup();
        Drive(*module, m_options.random_blocks, true);
        Check("random blocks, offsets, pin values and events (NaN, infinities, huge values)",
              module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    void CheckFiniteOutputs(const ModuleKind& kind) {
        std::unique_ptr<HostedModule> module = kind.NewInstance();
        module->Startup();
        const std::string found = Drive(*module, m_options.random_blocks / 2, false);
        Check("finite outputs for finite inputs", found.empty(), found);
    }

    void CheckMidiBurst(const ModuleKind& kind) {
        std::unique_ptr<HostedModule> module = kind.NewInstance();
        module->Startup();
        const uint32_t start = module->Clock();
        for (int i = 0; i < 5000; ++i) module->QueueMidi(start + static_cast<uint32_t>(m_random() % 6400), RandomWord());
        for (int block = 0; block < 101; ++block) {
            module->RunBlock(64);
            module->ClearCalls();
        }
        const bool drained = module->IsFactory() ? module->PendingEvents() == 0 : module->Dispatch(DISPATCH_IS_IDLE) == 1;
        Check("a burst of 5000 MIDI events", drained && module->Shutdown() == 1,
              "events stayed queued after their time, or shutdown did not answer 1");
    }

    void CheckShutdownWithEvents(const ModuleKind& kind) {
        std::unique_ptr<HostedModule> module = kind.NewInstance();
        module->Startup();
        QueueRandomEvents(*module, 100, 1000, true);
        Check("shutdown with events still queued", module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
    }

    // Runs random blocks with random inputs and events. Wild inputs include
    // NaN, infinities and huge values; otherwise every input stays finite
    // and within its pin's domain, and the answer names the first output
    // sample that is not finite.
    std::string Drive(HostedModule& module, int32_t blocks, bool wild) {
        std::string found;
        for (int32_t b = 0; b < blocks; ++b) {
            const int32_t frames = 1 + static_cast<int32_t>(m_random() % 4096);
            const int32_t offset = static_cast<int32_t>(m_random() % (HostedModule::kBufferCapacity - frames + 1));
            FillAudioInputs(module, offset, frames, wild);
            if (m_random() % 3 == 0) QueueRandomEvents(module, 1 + m_random() % 8, frames, wild);
            if (wild && m_random() % 5 == 0) QueueMidiRun(module, frames);
            if (wild && m_random() % 20 == 0) {
                module.SetClock(module.Clock() + m_random() % 5000);
                module.Dispatch(DISPATCH_RESYNC);
            }
            module.RunBlock(frames, offset);
            module.ClearCalls();
            if (found.empty() && !wild) found = FirstNonFiniteOutput(module, offset, frames, b);
        }
        return found;
    }

    void FillAudioInputs(HostedModule& module, int32_t offset, int32_t frames, bool wild) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_AUDIO || !IsInput(m_pins[p])) continue;
            float* buffer = module.Buffer(static_cast<int32_t>(p));
            for (int32_t i = offset; i < offset + frames; ++i) buffer[i] = RandomSample(wild);
        }
    }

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
            const uint32_t stamp = module.Clock() + static_cast<uint32_t>(m_random() % within);
            const int32_t status = static_cast<int32_t>(m_random() % 3);
            if (m_pins[pin].datatype == DT_MIDI) {
                module.QueueMidi(stamp, RandomWord());
                continue;
            }
            if (m_pins[pin].datatype == DT_TEXT) module.SetText(pin, wild ? RandomPath() : std::string());
            module.QueuePinEvent(stamp, pin, status, RandomValue(m_pins[pin], wild));
        }
    }

    void QueueMidiRun(HostedModule& module, int32_t within) {
        for (size_t p = 0; p < m_pins.size(); ++p) {
            if (m_pins[p].datatype != DT_MIDI || !IsInput(m_pins[p])) continue;
            const uint32_t count = m_random() % 200;
            for (uint32_t e = 0; e < count; ++e)
                module.QueueMidi(module.Clock() + static_cast<uint32_t>(m_random() % within), RandomWord());
        }
    }

    int32_t RandomWord() { return static_cast<int32_t>(m_random()); }

    float RandomSample(bool wild) {
        const float finite = std::uniform_real_distribution<float>(-2.0f, 2.0f)(m_random);
        if (!wild) return finite;
        const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 1e30f, -1e30f, 0.0f, -0.0f, 1e-40f,
                                  std::numeric_limits<float>::max(), -std::numeric_limits<float>::max()};
        return m_random() % 4 == 0 ? specials[m_random() % 10] : finite;
    }

    int32_t RandomValue(const TBPinInfo& pin, bool wild) {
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
            if (domain.is_range)
                return domain.low + static_cast<int32_t>(m_random() % (static_cast<uint32_t>(domain.high - domain.low) + 1));
            return domain.items[m_random() % domain.items.size()].value;
        }
        default: return RandomWord();
        }
    }

    std::string RandomPath() {
        const char* paths[] = {"", "/nonexistent/file.wav", "Z:\\nothing.wav", "\x01\x02\x03", "."};
        return paths[m_random() % 5];
    }

    ValidationOptions m_options;
    std::mt19937 m_random;
    std::vector<TBPinInfo> m_pins;
    std::vector<CheckResult> m_results;
};

}  // namespace

std::vector<CheckResult> Validate(const std::string& library_path, const ValidationOptions& options) {
    return Validation(options).Run(library_path);
}

}  // namespace tbhost
