/*
 * Runs a patch file end to end. It reads and plans the patch, refuses outputs that share a file,
 * and hands modules and planned events to the engine through HandOver. Blocks then run into the
 * recorder, through the plot when --plot asks for one, until the length ends or a signal arrives.
 * Afterwards the recorder finishes and records commit unless a sample was not finite. The summary
 * is written, and only then is an interruption or failure thrown.
 */
#include "host/tool/patch/PatchCommand.h"

#include "host/patching/Patch.h"
#include "host/tool/output/Interruption.h"
#include "host/tool/output/OutputFile.h"
#include "host/tool/patch/PatchRecorder.h"
#include "host/tool/patch/PatchSummary.h"
#include "host/tool/plot/PatchPlot.h"
#include "host/tool/render/Render.h"

#include <csignal>

namespace tbtool {

namespace {

// An instance's own audio input, as render plans it: a file, or levels.
class FeedSource : public tbhost::SampleSource {
public:
    // Holds a reference into the plan's audio feeds. RunPatch declares the plan before the engine,
    // so the plan outlives every use of a FeedSource.
    explicit FeedSource(const AudioFeed& feed) : m_feed(feed) {}
    void Fill(float* samples, int64_t first, int32_t count) override { m_feed.Fill(samples, first, count); }
    bool Streams() const override { return m_feed.file != nullptr; }

private:
    const AudioFeed& m_feed;
};

struct EngineInput {
    std::vector<tbhost::PatchInstance> instances;
    std::vector<tbhost::PatchWire> wires;
    // Owns the feed sources that instances point to; each unique_ptr keeps its object's address
    // stable while the vector grows.
    std::vector<std::unique_ptr<FeedSource>> sources;
};

// The engine takes the modules; the plan keeps the rest for the summary.
EngineInput HandOver(PatchPlan& plan) {
    EngineInput input;
    for (PlannedInstance& planned : plan.instances) {
        tbhost::PatchInstance instance;
        instance.name = planned.name;
        // Only the module moves; name, pins and plan stay in the plan for the summary.
        instance.module = std::move(planned.module);
        instance.pins = planned.pins;
        instance.connected = planned.plan.connected;
        for (const TimedEvent& event : planned.plan.events)
            instance.events.push_back(
                tbhost::PatchEvent{event.sample, event.pin, event.midi, event.status, event.value, event.text});
        for (const auto& feed : planned.plan.audio) {
            input.sources.emplace_back(new FeedSource(feed.second));
            instance.audio[feed.first] = input.sources.back().get();
        }
        input.instances.push_back(std::move(instance));
    }
    for (const PlannedWire& wire : plan.wires)
        input.wires.push_back(tbhost::PatchWire{wire.from.instance, wire.from.pin, wire.to.instance, wire.to.pin});
    return input;
}

std::string InterruptionText(int signal, const PatchPlan& plan, const PatchRecorder& recorder) {
    // Any signal but SIGINT is named SIGTERM, as in "interrupted by SIGINT after 24000 of 96000
    // samples; out.wav is partial: it holds what was run".
    std::string text = std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + " after " +
                       std::to_string(recorder.Rendered()) + " of " + std::to_string(plan.length) + " samples";
    for (const std::string& name : recorder.FileNames()) text += "; " + name + " is partial: it holds what was run";
    return text;
}

}  // namespace

void RunPatch(const PatchRequest& request, std::ostream& summary) {
    const PatchFile file = ReadPatchFile(request.file);
    PatchPlan plan = PlanPatch(file, request);
    std::vector<std::string> inputs = plan.input_files;
    // The patch file itself counts as an input, so no output may replace it.
    inputs.push_back(request.file);
    std::vector<OutputTarget> targets;
    for (const PlannedRecord& record : plan.records) targets.push_back({"[[record]] file", record.file});
    if (!request.plot.empty()) targets.push_back({"--plot", request.plot});
    RefuseSharedTargets(targets);
    PatchRecorder recorder(plan, inputs);
    std::unique_ptr<PatchPlot> plot;
    if (!request.plot.empty()) plot.reset(new PatchPlot(plan, request.plot, request.plot_inputs, inputs, recorder));
    // With a plot, the observer is the plot, which was given the recorder. The cast gives both
    // arms of the condition one type.
    tbhost::PatchObserver& observer = plot ? static_cast<tbhost::PatchObserver&>(*plot) : recorder;

    tbhost::PatchOptions options;
    options.sample_rate = static_cast<float>(plan.sample_rate);
    options.block_size = plan.block_size;
    options.length = plan.length;
    options.sleep = request.sleep;
    // Must come after the recorder and plot are built from the plan; from here on the plan's
    // modules are gone.
    EngineInput input = HandOver(plan);
    tbhost::Patch patch(std::move(input.instances), std::move(input.wires), options);
    // Engine warnings join the plan's so that the summary lists them.
    plan.warnings.insert(plan.warnings.end(), patch.Warnings().begin(), patch.Warnings().end());

    int interruption = 0;
    {
        // Both watches last only while blocks run; leaving the scope ends them before shutdown and
        // before any file is committed.
        const InterruptWatch interrupts;
        const CrashWatch crashes(&PatchRecorder::KeepPartialAfterCrash, &recorder);
        patch.Start();
        // Stops after the block during which a signal came, or when RunBlock returns false.
        while (InterruptWatch::Signal() == 0 && patch.RunBlock(observer)) {
        }
        interruption = InterruptWatch::Signal();
    }
    // Shutdown is skipped after a signal.
    if (interruption == 0) patch.Shutdown();
    const int64_t midi_left_out = recorder.Finish();
    // An interrupted run skips the non-finite check and leaves failure empty, so its partial
    // records are still committed and the plot is still written.
    const std::string failure = interruption != 0 ? std::string() : NonFiniteRecords(plan, recorder);
    if (failure.empty()) {
        recorder.Commit();
        if (plot) plot->Write();
    }

    const PatchSummary report(plan, recorder, patch.Counters(), midi_left_out, failure.empty());
    if (request.summary == SummaryStyle::Text) report.WriteText(summary);
    if (request.summary == SummaryStyle::Json) report.WriteJson(summary);
    // The summary is already written before either throw.
    if (interruption != 0) throw RenderInterrupted(interruption, InterruptionText(interruption, plan, recorder));
    if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace tbtool
