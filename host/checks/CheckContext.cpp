/*
 * Loads a library for one check and drives its instances with random but repeatable input.
 * StartedInstance creates and starts an instance under the current host conditions and records its
 * pins. Drive, FillAudioInputs, QueueRandomEvents and QueueMidiRun then feed blocks according to
 * those pins, and FirstBadOutput scans the outputs with an OutputRule. Every choice draws from
 * m_random, which is seeded once from the options, so the same seed and the same order of calls
 * repeat a run number for number.
 */
#include "host/checks/CheckContext.h"

#include "host/checks/CheckOutcome.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace tbhost {

// Catches NaN and both infinities; used as an OutputRule's is_bad.
bool IsNotFinite(float sample) {
    return !std::isfinite(sample);
}

// Only subnormals count; zero and normal values do not.
bool IsDenormal(float sample) {
    return std::fpclassify(sample) == FP_SUBNORMAL;
}

// The generator is seeded before the load. On failure m_kind stays null and m_load_error holds the
// reason.
CheckContext::CheckContext(const std::string& path, const ValidationOptions& options)
    : m_options(options), m_random(options.seed) {
    m_kind = ModuleKind::Load(path, &m_load_error);
}

// Rate and block size are set only when positive, otherwise the module keeps its own, but the
// clock is always set. Pins are read before Startup so that later random inputs follow this
// instance.
std::unique_ptr<HostedModule> CheckContext::StartedInstance(float sample_rate, int32_t block_size, uint32_t start_clock,
                                                            bool with_callback) {
    std::unique_ptr<HostedModule> module = m_kind->NewInstance(with_callback, m_conditions);
    if (!module) throw std::runtime_error("the module entry answered null");
    if (sample_rate > 0.0f) module->SetSampleRate(sample_rate);
    if (block_size > 0) module->SetBlockSize(block_size);
    module->SetClock(start_clock);
    m_pins = module->DescribePins();
    module->Startup();
    return module;
}

std::string CheckContext::Drive(HostedModule& module, int32_t blocks, InputRange range, int32_t frames,
                                const OutputRule* bad) {
    const bool wild = range == InputRange::Wild;
    std::string found;
    for (int32_t b = 0; b < blocks; ++b) {
        // A random count from 1 to 4096 (0 to 4095 plus 1) when frames is 0.
        const int32_t n = frames > 0 ? frames : 1 + static_cast<int32_t>(m_random() % 4096);
        // The offset keeps offset + n within the buffer. For example, with n = 100 the offset
        // ranges from 0 to kBufferCapacity - 100.
        const int32_t offset = static_cast<int32_t>(m_random() % (HostedModule::kBufferCapacity - n + 1));
        FillAudioInputs(module, offset, n, range);
        // About one block in three gets 1 to 8 events within its n samples.
        if (m_random() % 3 == 0) QueueRandomEvents(module, 1 + m_random() % 8, n, range);
        if (wild && m_random() % 5 == 0) QueueMidiRun(module, n);
        // In wild mode, about one block in twenty moves the clock ahead by up to 4999 and
        // dispatches a resync.
        if (wild && m_random() % 20 == 0) {
            module.SetClock(module.Clock() + m_random() % 5000);
            module.Dispatch(DISPATCH_RESYNC);
        }
        module.RunBlock(n, offset);
        module.ClearCalls();
        // Only the first bad sample is kept. The remaining blocks still run, so the generator
        // advances the same way whether or not one was found.
        if (found.empty() && bad != nullptr) found = FirstBadOutput(module, offset, n, *bad, b);
    }
    return found;
}

void CheckContext::FillAudioInputs(HostedModule& module, int32_t offset, int32_t frames, InputRange range) {
    for (size_t p = 0; p < m_pins.size(); ++p) {
        if (!IsAudioInput(m_pins[p])) continue;
        float* buffer = module.Buffer(static_cast<int32_t>(p));
        for (int32_t i = offset; i < offset + frames; ++i) buffer[i] = RandomSample(range);
    }
}

std::string CheckContext::FirstBadOutput(HostedModule& module, int32_t offset, int32_t frames, const OutputRule& bad,
                                         int32_t block) {
    for (size_t p = 0; p < m_pins.size(); ++p) {
        if (!IsAudioOutput(m_pins[p])) continue;
        const float* buffer = module.Buffer(static_cast<int32_t>(p));
        for (int32_t i = offset; i < offset + frames; ++i)
            if (bad.is_bad(buffer[i]))
                return "output pin " + std::to_string(p) + " gave " + bad.what + " (" + Printed(buffer[i]) +
                       ") in block " + std::to_string(block);
    }
    return std::string();
}

// Pins with nothing eligible return without drawing from the generator. within must be positive
// because it divides the stamp draw.
void CheckContext::QueueRandomEvents(HostedModule& module, uint32_t count, int32_t within, InputRange range,
                                     bool with_texts) {
    std::vector<int32_t> inputs;
    for (size_t p = 0; p < m_pins.size(); ++p)
        if (IsInputPin(m_pins[p]) && (with_texts || m_pins[p].datatype != DT_TEXT))
            inputs.push_back(static_cast<int32_t>(p));
    if (inputs.empty()) return;
    for (uint32_t e = 0; e < count; ++e) {
        const int32_t pin = inputs[m_random() % inputs.size()];
        // The addition is unsigned, so a stamp near 2^32 wraps past zero.
        const uint32_t stamp = module.Clock() + static_cast<uint32_t>(m_random() % within);
        const int32_t status = static_cast<int32_t>(m_random() % 3);
        // MIDI pins still draw a stamp and a status first, so the sequence of draws does not
        // depend on the pin's type.
        if (m_pins[pin].datatype == DT_MIDI) {
            module.QueueMidi(stamp, RandomWord());
            continue;
        }
        // A text pin gets its text and then a pin event as well. In finite mode the text is empty.
        if (m_pins[pin].datatype == DT_TEXT)
            module.SetText(pin, range == InputRange::Wild ? RandomPath() : std::string());
        module.QueuePinEvent(stamp, pin, status, RandomValue(m_pins[pin], range));
    }
}

void CheckContext::QueueMidiRun(HostedModule& module, int32_t within) {
    for (size_t p = 0; p < m_pins.size(); ++p) {
        if (m_pins[p].datatype != DT_MIDI || !IsInputPin(m_pins[p])) continue;
        // Each MIDI input gets 0 to 199 events.
        const uint32_t count = m_random() % 200;
        for (uint32_t e = 0; e < count; ++e)
            module.QueueMidi(module.Clock() + static_cast<uint32_t>(m_random() % within), RandomWord());
    }
}

float CheckContext::RandomSample(InputRange range) {
    // The finite draw is made even in wild mode, so both ranges consume the generator alike before
    // the special-value choice.
    const float finite = std::uniform_real_distribution<float>(-2.0f, 2.0f)(m_random);
    if (range == InputRange::Finite) return finite;
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              1e30f,
                              -1e30f,
                              0.0f,
                              -0.0f,
                              1e-40f,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max()};
    // About one sample in four is replaced by one of the ten special values.
    return m_random() % 4 == 0 ? specials[m_random() % 10] : finite;
}

int32_t CheckContext::RandomValue(const TBPinInfo& pin, InputRange range) {
    // In wild mode, half of the values ignore the pin's type.
    if (range == InputRange::Wild && m_random() % 2 == 0) return RandomWord();
    switch (pin.datatype) {
    case DT_FLOAT: {
        const float value = RandomSample(range);
        int32_t bits;
        // The float's bit pattern travels in the word, not a converted number.
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
    case DT_BOOL: return static_cast<int32_t>(m_random() % 2);
    case DT_ENUM: {
        EnumDomain domain;
        std::string error;
        if (pin.datatype_extra == nullptr || !ParseEnumText(pin.datatype_extra, &domain, &error)) return 0;
        // A range draws evenly from low to high inclusive. For example, low -2 and high 3 give six
        // values, -2 to 3.
        if (domain.is_range)
            return domain.low +
                   static_cast<int32_t>(m_random() % (static_cast<uint32_t>(domain.high - domain.low) + 1));
        return domain.items[m_random() % domain.items.size()].value;
    }
    default: return RandomWord();
    }
}

// Picks one of five fixed texts with equal chance.
std::string CheckContext::RandomPath() {
    const char* paths[] = {"", "/nonexistent/file.wav", "Z:\\nothing.wav", "\x01\x02\x03", "."};
    return paths[m_random() % 5];
}

}  // namespace tbhost
