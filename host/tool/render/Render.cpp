/*
 * Runs one render from start to end: settles rate and block size, opens the module, plans the
 * render against its pins, opens the output files, runs the block loop, then finishes the outputs
 * and writes the summary. The steps that judge the request go through AsUsageError. Output files
 * are opened before the loop and committed only when no non-finite output fails the render, a
 * check an interrupted render skips. The summary is written before any error is thrown, so a
 * failed or interrupted render still reports.
 */
#include "host/tool/render/Render.h"

#include "host/bridge/client/ModuleInstance.h"
#include "host/tool/output/OutputFile.h"
#include "host/tool/render/RenderLoop.h"
#include "host/tool/render/RenderOutputs.h"
#include "host/tool/render/RenderPlan.h"
#include "host/tool/render/RenderPlot.h"
#include "host/tool/render/RenderSummary.h"

#include <csignal>
#include <stdexcept>

namespace tbtool {

namespace {

// Errors in what the request asks are UsageError; the module's and the
// system's are std::runtime_error.
template <typename Step>
void AsUsageError(Step step) {
    // UsageError is caught first so it passes through unchanged; any other std::runtime_error from
    // the step is rethrown as a UsageError with the same text.
    try {
        step();
    } catch (const UsageError&) {
        throw;
    } catch (const std::runtime_error& e) {
        throw UsageError(e.what());
    }
}

std::vector<std::vector<TimedMidi>> MidiTracks(const RenderPlan& plan, const RenderRun& run) {
    std::vector<std::vector<TimedMidi>> tracks;
    // One track per MIDI output, in the plan's order; stats is indexed by pin number.
    for (int32_t pin : plan.midi_outputs) tracks.push_back(run.stats[pin].midi);
    return tracks;
}

std::string InterruptionText(int signal, const RenderPlan& plan, const RenderRun& run, const RenderOutputs& outputs) {
    // Any signal other than SIGINT is named SIGTERM; a SIGINT at sample 96000 of 480000 gives
    // "interrupted by SIGINT after 96000 of 480000 samples", followed by a note for each partial
    // file.
    return std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
           std::to_string(run.rendered) + " of " + std::to_string(plan.length) + " samples" + outputs.PartialFiles();
}

}  // namespace

// Plan, run, then summarise: only a render that succeeded, or that a signal
// stopped, replaces a file.
void Render(const RenderRequest& given, std::ostream& summary, std::ostream& progress_out) {
    RenderRequest request = given;
    AsUsageError([&] { SettleRateAndBlock(&request); });
    // A local module, or one bridged to a runner of the library's platform.
    std::unique_ptr<ModuleInstance> module =
        OpenModule(request.library, request.runner, request.time_limit_seconds, request.isolate);
    std::vector<TBPinInfo> pins;
    AsUsageError([&] { pins = WithPinCopies(module->DescribePins(), request.pin_copies); });
    // pins already holds the copies, so the module is told the full count; without copies the
    // module's own count stands.
    if (request.pin_copies > 0) module->SetPinCount(static_cast<int32_t>(pins.size()));
    RenderPlan plan;
    AsUsageError([&] { plan = PlanRender(request, pins); });
    std::vector<OutputTarget> targets;
    for (const OutputTarget& target :
         {OutputTarget{"-o", request.audio_output}, OutputTarget{"--midi-output", request.midi_output},
          OutputTarget{"--plot", request.plot}})
        if (!target.target.empty()) targets.push_back(target);
    RefuseSharedTargets(targets);
    RenderOutputs outputs(request, plan);
    std::unique_ptr<RenderPlot> plot;
    if (!request.plot.empty()) plot.reset(new RenderPlot(request, pins, plan));

    const RenderRun run = RunRender(*module, request, pins, plan, outputs, plot.get(), progress_out);
    // Finish runs for interrupted renders too, so the files end with what was rendered.
    const int64_t midi_left_out = outputs.Finish(MidiTracks(plan, run));
    // An interrupted render skips the non-finite check, so failure stays empty and its files are
    // committed.
    const std::string failure = run.interruption != 0 ? std::string() : NonFiniteFailure(request, pins, plan, run);
    if (failure.empty()) {
        outputs.Commit();
        if (plot) plot->Write();
    }

    const RenderSummary report(request, pins, plan, run, outputs, midi_left_out);
    if (request.summary == SummaryStyle::Text) report.WriteText(summary);
    if (request.summary == SummaryStyle::Json) report.WriteJson(summary);
    if (run.interruption != 0)
        throw RenderInterrupted(run.interruption, InterruptionText(run.interruption, plan, run, outputs));
    if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace tbtool
