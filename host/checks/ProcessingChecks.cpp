#include "host/checks/CheckBodies.h"
#include "host/checks/ScratchWavFiles.h"
#include "host/checks/ScriptedRun.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace tbhost {
namespace checks {

namespace {

// The sample rates and host block sizes of the checks that depend on them.
const float kMatrixRates[] = {44100.0f, 48000.0f, 96000.0f};
const int32_t kMatrixBlockSizes[] = {1, 64, 512, 4096};

const OutputRule kNonFinite{IsNotFinite, "a non-finite sample"};
const OutputRule kDenormal{IsDenormal, "a denormal sample"};

// Drives a fresh instance at each sample rate and block size with finite
// inputs for about the same length of audio. Returns the first output sample
// that `bad` calls out, with the rate and block size; empty when none is.
std::string FirstBadOutputOverMatrix(CheckContext& context, const OutputRule& bad) {
    for (float rate : kMatrixRates) {
        for (int32_t frames : kMatrixBlockSizes) {
            std::unique_ptr<HostedModule> module = context.StartedInstance(rate, frames);
            const int32_t blocks = std::max(2, context.Options().random_blocks * 32 / frames);
            const std::string found = context.Drive(*module, blocks, InputRange::Finite, frames, &bad);
            if (!found.empty()) return found + " at " + Printed(rate) + " Hz in blocks of " + std::to_string(frames);
        }
    }
    return std::string();
}

// Runs a fresh instance with a file on a file-name pin and the other inputs
// at their defaults, those at 0 raised to 5 volts; the peak of each audio
// output goes to *peaks. Returns the first non-finite output sample, or
// empty.
std::string PlayFile(CheckContext& context, int32_t file_pin, const std::string& path,
                     std::map<int32_t, float>* peaks) {
    std::unique_ptr<HostedModule> module = context.StartedInstance(48000.0f, 256);
    const std::vector<TBPinInfo>& pins = context.Pins();
    module->SetText(file_pin, path);
    module->QueuePinEvent(module->Clock(), file_pin, Changed, 0);
    for (size_t p = 0; p < pins.size(); ++p) {
        if (!IsAudioInput(pins[p])) continue;
        double volts = 0.0;
        if (pins[p].default_value != nullptr) ParseNumber(pins[p].default_value, &volts);
        const float level = volts == 0.0 ? 0.5f : static_cast<float>(volts / 10.0);
        float* buffer = module->Buffer(static_cast<int32_t>(p));
        std::fill(buffer, buffer + HostedModule::kBufferCapacity, level);
        module->QueuePinEvent(module->Clock(), static_cast<int32_t>(p), Changed, FloatBits(level));
    }
    for (int32_t block = 0; block < 100; ++block) {
        module->RunBlock(256);
        module->ClearCalls();
        const std::string found = context.FirstBadOutput(*module, 0, 256, kNonFinite, block);
        if (!found.empty()) return found;
        for (size_t p = 0; p < pins.size(); ++p) {
            if (!IsAudioOutput(pins[p])) continue;
            const float* buffer = module->Buffer(static_cast<int32_t>(p));
            float& peak = (*peaks)[static_cast<int32_t>(p)];
            for (int32_t i = 0; i < 256; ++i) peak = std::max(peak, std::fabs(buffer[i]));
        }
    }
    return std::string();
}

std::vector<int32_t> FileNameInputs(const ModuleKind& kind) {
    std::unique_ptr<HostedModule> probe = kind.NewInstance();
    const std::vector<TBPinInfo>& pins = probe->DescribePins();
    std::vector<int32_t> found;
    for (size_t p = 0; p < pins.size(); ++p)
        if (IsFileNameInput(pins[p])) found.push_back(static_cast<int32_t>(p));
    return found;
}

}  // namespace

Outcome RandomDriving(CheckContext& context) {
    std::unique_ptr<HostedModule> module = context.StartedInstance();
    module->SetSampleRate(context.RandomNumber() % 2 == 0 ? 44100.0f : 48000.0f);
    context.Drive(*module, context.Options().random_blocks, InputRange::Wild);
    return PassIf(module->Shutdown() == 1, "DISPATCH_SHUTDOWN did not answer 1");
}

Outcome FiniteOutputs(CheckContext& context) {
    const std::string found = FirstBadOutputOverMatrix(context, kNonFinite);
    return PassIf(found.empty(), found);
}

// Denormal samples are legal, but slow down whatever processes them next.
Outcome DenormalOutputs(CheckContext& context) {
    const std::string found = FirstBadOutputOverMatrix(context, kDenormal);
    return found.empty() ? Outcome{CheckStatus::Passed, std::string()} : Outcome{CheckStatus::Warned, found};
}

// Seeded scripts rendered in random blocks at random buffer offsets, at each
// sample rate and host block size: every processing call writes each output
// sample of its range and nothing outside it.
Outcome OutputsWritten(CheckContext& context) {
    const std::vector<TBPinInfo> pins = context.StartedInstance()->DescribePins();
    const uint32_t first_seed = context.Options().seed;
    uint32_t script_seed = first_seed;
    for (float rate : kMatrixRates) {
        for (int32_t block_size : kMatrixBlockSizes) {
            ScriptShape shape;
            shape.block_size = block_size;
            shape.sample_rate = rate;
            // Blocks of 1 cost a processing call a sample; larger blocks get
            // a few whole blocks.
            shape.length = std::max(2000, 4 * block_size);
            Script script;
            MakeScript(pins, script_seed++, shape, &script);
            ScriptSplit split;
            split.random_blocks = true;
            split.split_seed = script.seed;
            const Rendering rendering = RenderScript(context.Kind(), script, split);
            if (!rendering.output_faults.empty())
                return PassIf(false, rendering.output_faults + " (seed " + std::to_string(script.seed) + ", " +
                                         Printed(rate) + " Hz, random blocks of 1.." + std::to_string(block_size) +
                                         "); write each output sample from buffer_offset to buffer_offset + "
                                         "sampleFrames - 1 in every call, and none outside");
        }
    }
    return {CheckStatus::Passed, std::to_string(script_seed - first_seed) +
                                     " scripts in random blocks at random offsets, every output sample written"};
}

// 5000 MIDI events due within 100 blocks must all be delivered by the end of
// the 101st. The factory host holds the events itself and sees any left
// behind. Of a single-module queue the host sees only the idle answer, which
// a module keeping calls of its own queued (a periodic call) never gives; an
// instance run alike without the burst tells whose events keep the queue
// busy.
Outcome MidiBurst(CheckContext& context) {
    std::unique_ptr<HostedModule> burst = context.StartedInstance();
    std::unique_ptr<HostedModule> alike = context.StartedInstance();
    const uint32_t start = burst->Clock();
    for (int i = 0; i < 5000; ++i) burst->QueueMidi(start + context.RandomNumber() % 6400, context.RandomWord());
    for (int block = 0; block < 101; ++block) {
        for (HostedModule* module : {burst.get(), alike.get()}) {
            module->RunBlock(64);
            module->ClearCalls();
        }
    }
    std::string unsure;
    bool drained = true;
    if (burst->IsFactory()) {
        drained = burst->OverdueEvents() == 0;
    } else if (alike->Dispatch(DISPATCH_IS_IDLE) == 1) {
        drained = burst->Dispatch(DISPATCH_IS_IDLE) == 1;
    } else {
        unsure = "the module keeps calls of its own queued, so its idle answer cannot show the burst's events";
    }
    if (!drained) return PassIf(false, "MIDI events stayed queued after their time");
    if (burst->Shutdown() != 1) return PassIf(false, "DISPATCH_SHUTDOWN did not answer 1");
    return {CheckStatus::Passed, unsure};
}

// Plays files the check writes through every file-name pin: a short WAV, one
// whose data chunk ends early, and a missing file. The module must not crash
// and its outputs must stay finite; the short WAV should make a sound with
// the other inputs at their defaults (those at 0 raised to 5 volts, a gate's
// usual level).
Outcome FileNamePins(CheckContext& context) {
    const std::vector<int32_t> file_pins = FileNameInputs(context.Kind());
    if (file_pins.empty()) return Skip("the module has no file-name pin");
    const ScratchWavFiles files(context.Options().seed);
    std::ostringstream heard;
    bool silent = false;
    for (int32_t pin : file_pins) {
        for (const ScratchWavFiles::File& file : files.All()) {
            std::map<int32_t, float> peaks;
            const std::string found = PlayFile(context, pin, file.path, &peaks);
            if (!found.empty()) return PassIf(false, file.what + " on pin " + std::to_string(pin) + ": " + found);
            if (!file.playable) continue;
            heard << "pin " << pin << " played " << file.what << ", peaks";
            float loudest = 0.0f;
            for (const auto& peak : peaks) {
                heard << " " << Printed(peak.second) << " on \"" << context.Pins()[peak.first].name << "\"";
                loudest = std::max(loudest, peak.second);
            }
            heard << "; ";
            silent = silent || loudest == 0.0f;
        }
    }
    return {silent ? CheckStatus::Warned : CheckStatus::Passed,
            heard.str() + "a truncated and a missing file played without harm"};
}

}  // namespace checks
}  // namespace tbhost
