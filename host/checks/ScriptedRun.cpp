/*
 * Renders a Script through a fresh module instance under a ScriptSplit of fixed or random block
 * sizes and buffer offsets from a given start clock. It records the audio outputs and each pin's
 * output host calls as text. RunScriptedCheck makes one script from a seed and renders it twice,
 * once under the default split and once with random blocks, the same split again, or a start clock
 * just before wrap-around, depending on the check. CompareRenderings returns the first difference
 * as text, or empty text when the two agree.
 */
#include "host/checks/ScriptedRun.h"

#include "host/checks/ScriptRandom.h"
#include "host/hosting/ModuleKind.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <sstream>

namespace tbhost {

namespace {

void QueueScriptEvent(HostedModule& host, const ScriptEvent& event, uint32_t start_clock) {
    // Event times count from the script's start; the uint32_t sum wraps past 2^32, which the
    // clock-wrap check relies on.
    const uint32_t stamp = start_clock + static_cast<uint32_t>(event.at);
    if (event.type == EVENT_MIDI) {
        host.QueueMidi(stamp, event.param1);
        return;
    }
    // The text is handed over when the event is queued, not when it falls due, which is why
    // ScriptMaking keeps two changes of one text pin more than a block apart.
    if (!event.text.empty()) host.SetText(event.pin, event.text);
    host.QueuePinEvent(stamp, event.pin, event.param1, event.param2);
}

}  // namespace

std::map<int32_t, std::vector<std::string>> ComparedCalls(const std::vector<HostCall>& made, uint32_t start_clock) {
    std::set<uint32_t> sleeping_calls;
    for (const HostCall& call : made)
        if (call.opcode == HOST_SLEEP && call.processing_call != 0) sleeping_calls.insert(call.processing_call);
    std::map<int32_t, std::vector<std::string>> calls;
    for (const HostCall& call : made) {
        // call.ptr is read as the call's clock; the unsigned subtraction stays correct across a
        // wrap, e.g. start 0xFFFFFFF0 and ptr 0x10 give 32.
        const uint32_t clock = static_cast<uint32_t>(call.ptr) - start_clock;
        std::ostringstream text;
        switch (call.opcode) {
        case HOST_OUTPUT_MIDI: text << "MIDI pin " << call.index << " 0x" << std::hex << call.value << std::dec; break;
        case HOST_OUTPUT_STATUS:
            if (sleeping_calls.count(call.processing_call) != 0) continue;
            text << "status pin " << call.index << " " << call.value;
            break;
        // Text changes are compared only by their count and order, without a clock.
        case HOST_TEXT_CHANGED: calls[call.index].push_back("text pin " + std::to_string(call.index)); continue;
        default: continue;
        }
        text << " @" << clock;
        calls[call.index].push_back(text.str());
    }
    return calls;
}

namespace {

// Where the calls of one pin part ways; empty when they agree.
std::string CompareCallsOfPin(int32_t pin, const std::vector<std::string>& expected,
                              const std::vector<std::string>& actual) {
    const std::string of_pin = " of pin " + std::to_string(pin);
    const size_t common = std::min(expected.size(), actual.size());
    // The shared prefix is compared first; after that only the lengths can differ.
    for (size_t k = 0; k < common; ++k)
        if (expected[k] != actual[k])
            return "output call " + std::to_string(k) + of_pin + " is \"" + actual[k] + "\" instead of \"" +
                   expected[k] + "\"";
    if (expected.size() == actual.size()) return "";
    // The entry quoted is the first one past the shared prefix in whichever list is longer.
    return std::to_string(actual.size()) + " output calls" + of_pin + " instead of " + std::to_string(expected.size()) +
           ", the first extra: \"" + (actual.size() > common ? actual[common] : expected[common]) + "\"";
}

std::string Hex(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    char text[16];
    // "0x", eight hex digits and the terminating nul take 11 of the 16 chars.
    std::snprintf(text, sizeof text, "0x%08x", bits);
    return text;
}

std::string DescribeSplit(const ScriptSplit& split, int32_t block_size) {
    std::ostringstream text;
    if (split.random_blocks)
        text << "random blocks of 1.." << block_size << " (split seed " << split.split_seed << ")";
    else
        text << "blocks of " << block_size;
    text << " from clock " << split.start_clock;
    return text.str();
}

}  // namespace

const char* ScriptedCheckName(ScriptedCheck check) {
    switch (check) {
    case ScriptedCheck::BlockSplit: return "block-split invariance";
    case ScriptedCheck::Determinism: return "determinism";
    case ScriptedCheck::ClockWrap: return "clock-wrap invariance";
    }
    return "?";
}

Rendering RenderScript(const ModuleKind& kind, const Script& script, const ScriptSplit& split) {
    Rendering rendering;
    std::unique_ptr<HostedModule> host = kind.NewInstance();
    // A failed instance yields no outputs, only a fault text, which CompareRenderings reports
    // before any sample.
    if (host == nullptr) {
        rendering.output_faults = "the library's entry made no module";
        return rendering;
    }
    const std::vector<TBPinInfo> pins = host->DescribePins();
    host->SetSampleRate(script.sample_rate);
    host->SetBlockSize(script.shape.block_size);
    for (size_t pin = 0; pin < pins.size(); ++pin)
        if (IsInputPin(pins[pin])) host->SetConnected(static_cast<int32_t>(pin), true);
    host->SetClock(split.start_clock);
    host->Startup();
    rendering.outputs.assign(pins.size(), {});
    // Block sizes and offsets come from their own generator, so a split never disturbs the
    // script's draws; the fixed split draws nothing from it.
    ScriptRandom blocks(split.split_seed);
    size_t next_event = 0;
    const int32_t block_size = script.shape.block_size;
    for (int32_t done = 0; done < script.shape.length;) {
        const int32_t n =
            std::min(split.random_blocks ? blocks.Between(1, block_size) : block_size, script.shape.length - done);
        // An offset of 0..kBufferCapacity-n keeps offset + n within the buffer.
        const int32_t offset = split.random_blocks ? blocks.Below(HostedModule::kBufferCapacity - n + 1) : 0;
        // Every event due before the block's end is queued before the block runs.
        for (; next_event < script.events.size() && script.events[next_event].at < done + n; ++next_event)
            QueueScriptEvent(*host, script.events[next_event], split.start_clock);
        // Inputs are copied to the same offset the block runs at.
        for (size_t pin = 0; pin < pins.size() && pin < script.inputs.size(); ++pin)
            if (!script.inputs[pin].empty())
                std::memcpy(host->Buffer(static_cast<int32_t>(pin)) + offset, script.inputs[pin].data() + done,
                            sizeof(float) * static_cast<size_t>(n));
        host->RunBlock(n, offset);
        for (size_t pin = 0; pin < pins.size(); ++pin) {
            if (!IsAudioOutput(pins[pin])) continue;
            const float* out = host->Buffer(static_cast<int32_t>(pin)) + offset;
            // Blocks are appended in order, so each pin's output is one stream whatever the split.
            rendering.outputs[pin].insert(rendering.outputs[pin].end(), out, out + n);
        }
        done += n;
    }
    rendering.calls = ComparedCalls(host->Calls(), split.start_clock);
    if (host->OutputFaultCount() > 0)
        rendering.output_faults = std::to_string(host->OutputFaultCount()) +
                                  " output fault(s), the first: " + DescribeOutputFault(host->OutputFaults().front());
    return rendering;
}

std::string CompareRenderings(const Rendering& expected, const Rendering& actual, const std::vector<TBPinInfo>& pins) {
    // Fault texts are checked first, so a failed rendering is reported ahead of any sample
    // comparison.
    if (!expected.output_faults.empty()) return "first rendering: " + expected.output_faults;
    if (!actual.output_faults.empty()) return "second rendering: " + actual.output_faults;
    for (size_t pin = 0; pin < expected.outputs.size() && pin < actual.outputs.size(); ++pin) {
        const std::vector<float>& a = expected.outputs[pin];
        const std::vector<float>& b = actual.outputs[pin];
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            // memcmp compares bit patterns, so 0.0 and -0.0 differ, and NaNs match only with
            // identical bits.
            if (std::memcmp(&a[i], &b[i], sizeof(float)) == 0) continue;
            std::ostringstream text;
            text << "output pin " << pin << " \"" << (pin < pins.size() && pins[pin].name ? pins[pin].name : "")
                 << "\" differs first at sample " << i << ": " << Hex(b[i]) << " (" << b[i] << ") instead of "
                 << Hex(a[i]) << " (" << a[i] << ")";
            return text.str();
        }
    }
    // A pin with calls in either rendering is compared, and a pin missing from one side is
    // compared against kNone, the empty list.
    std::set<int32_t> pins_called;
    for (const auto* calls : {&expected.calls, &actual.calls})
        for (const auto& of_pin : *calls) pins_called.insert(of_pin.first);
    static const std::vector<std::string> kNone;
    for (int32_t pin : pins_called) {
        const auto e = expected.calls.find(pin);
        const auto a = actual.calls.find(pin);
        const std::string difference = CompareCallsOfPin(pin, e == expected.calls.end() ? kNone : e->second,
                                                         a == actual.calls.end() ? kNone : a->second);
        if (!difference.empty()) return difference;
    }
    return "";
}

ScriptedVerdict RunScriptedCheck(const std::string& path, ScriptedCheck check, uint32_t seed,
                                 const ScriptShape& shape) {
    std::string error;
    const std::unique_ptr<ModuleKind> kind = ModuleKind::Load(path, &error);
    if (kind == nullptr) return {false, error};
    return RunScriptedCheck(*kind, check, seed, shape);
}

ScriptedVerdict RunScriptedCheck(const ModuleKind& kind, ScriptedCheck check, uint32_t seed, const ScriptShape& shape) {
    std::vector<TBPinInfo> pins;
    {
        // This instance only supplies the pins and is destroyed at the end of the block, before
        // either rendering.
        const std::unique_ptr<HostedModule> described = kind.NewInstance();
        if (described == nullptr) return {false, kind.Path() + ": the library's entry made no module"};
        pins = described->DescribePins();
    }
    Script script;
    MakeScript(pins, seed, shape, &script);
    const ScriptSplit reference;
    ScriptSplit other;
    switch (check) {
    case ScriptedCheck::BlockSplit:
        other.random_blocks = true;
        // The split seed follows from the script seed, so a single seed fixes both.
        other.split_seed = seed ^ 0x9E3779B9u;
        break;
    case ScriptedCheck::Determinism: break;
    case ScriptedCheck::ClockWrap:
        // Unsigned negation puts the start 1..length-1 samples before 2^32, so the clock wraps
        // inside the script, e.g. a draw of 100 starts at 0xFFFFFF9C.
        other.start_clock = 0u - static_cast<uint32_t>(ScriptRandom(seed).Between(1, script.shape.length - 1));
        break;
    }
    const std::string difference =
        CompareRenderings(RenderScript(kind, script, reference), RenderScript(kind, script, other), pins);
    std::string what = std::string(ScriptedCheckName(check)) + ", seed " + std::to_string(seed) + ", " +
                       std::to_string(script.shape.length) +
                       " samples: " + DescribeSplit(reference, script.shape.block_size) + " against " +
                       DescribeSplit(other, script.shape.block_size);
    if (difference.empty()) return {true, what};
    return {false, what + ": " + difference};
}

}  // namespace tbhost
