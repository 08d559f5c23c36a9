/*
 * Drives a module through the planned length block by block: it configures and starts the module,
 * fills the audio inputs, delivers timed pin and MIDI events, runs the block, then harvests output
 * statistics, WAV channels and the host calls the module made. A block is split further where a
 * text pin changes, so each text reaches the module at its exact sample. Host calls gather in the
 * module until Harvest reads and clears them, so CheckTextRequests and Harvest both see the calls
 * of one block. A signal ends the loop after the current block, and the module is then not shut
 * down.
 */
#include "host/tool/render/RenderLoop.h"

#include "host/tool/output/Interruption.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace tbtool {

namespace {

using tbhost::HostCall;

// Run moves its result out of m_run, so each RenderLoop renders once.
class RenderLoop {
public:
    RenderLoop(ModuleInstance& module, const RenderRequest& request, const std::vector<TBPinInfo>& pins,
               const RenderPlan& plan, RenderOutputs& outputs, RenderPlot* plot)
        : m_module(module), m_request(request), m_pins(pins), m_plan(plan), m_outputs(outputs), m_plot(plot) {}

    RenderRun Run(std::ostream& progress_out) {
        // Rate, block size and connections are all set before Startup.
        m_module.SetSampleRate(static_cast<float>(m_request.sample_rate));
        m_module.SetBlockSize(m_request.block_size);
        for (int32_t pin : m_plan.connected) m_module.SetConnected(pin, true);
        m_module.Startup();
        // One OutputStats per pin, so Harvest can index stats by pin number.
        m_run.stats.resize(m_pins.size());
        size_t next_event = 0;
        int last_percent = -1;
        // Renders of a few seconds finish before a progress line helps.
        const bool show_progress =
            m_request.progress && m_plan.length >= 10 * static_cast<int64_t>(m_request.sample_rate);
        const InterruptWatch interrupts;
        // While the loop runs, a crash of the process is reported and the partial WAV finished
        // through KeepPartialAfterCrash.
        const CrashWatch crashes(&RenderOutputs::KeepPartialAfterCrash, &m_outputs);
        int64_t done = 0;
        while (done < m_plan.length && InterruptWatch::Signal() == 0) {
            // The last block is short: a length of 1000 with blocks of 256 runs 256, 256, 256,
            // then 232 frames.
            const int32_t frames = static_cast<int32_t>(std::min<int64_t>(m_request.block_size, m_plan.length - done));
            // Audio inputs are filled for the whole block before RunBlock splits it; the splits
            // pass offsets into these buffers.
            for (auto& feed : m_plan.audio) feed.second.Fill(m_module.Buffer(feed.first), done, frames);
            if (m_plot != nullptr) m_plot->RecordInputs(done, frames, m_module);
            try {
                RunBlock(done, frames, &next_event);
            } catch (const std::runtime_error& e) {
                // A runner in tbhost's process group meets the same Ctrl-C.
                if (InterruptWatch::Signal() != 0) break;
                // Any other failure keeps the partial WAV under its temporary name and says so in
                // the error.
                throw std::runtime_error(e.what() + m_outputs.KeepPartial());
            }
            Harvest(done, frames);
            done += frames;
            const int percent = static_cast<int>(100 * done / m_plan.length);
            // show_progress needs both --progress and at least 10 s, 480000 samples at 48000 Hz;
            // the line is redrawn only when the whole percent changes.
            if (show_progress && percent != last_percent) {
                progress_out << "\rrendering " << percent << "% " << std::flush;
                last_percent = percent;
            }
        }
        // Sixteen spaces cover the longest line, "rendering 100% ".
        if (show_progress) progress_out << "\r" << std::string(16, ' ') << "\r" << std::flush;
        m_run.interruption = InterruptWatch::Signal();
        // An interrupted module is not shut down; the run still reports how far it got.
        if (m_run.interruption == 0) m_module.Shutdown();
        m_run.rendered = done;
        return std::move(m_run);
    }

private:
    // One block, split where a text pin changes: the host answers the text
    // a module asks for from the text it holds then, so a new text must not
    // be held before its sample.
    void RunBlock(int64_t first, int32_t frames, size_t* next_event) {
        int32_t offset = 0;
        while (offset < frames) {
            const int64_t start = first + offset;
            int64_t stop = first + frames;
            // Walks the events in list order from *next_event: a text event after start cuts the
            // sub-block at its sample and waits for the next pass, while any other event inside
            // the block is delivered now with its own stamp. Example: first 512, frames 256 and a
            // text change at 600 run 88 frames at offset 0, then deliver the text and run 168
            // frames at offset 88.
            for (size_t e = *next_event; e < m_plan.events.size() && m_plan.events[e].sample < stop; ++e) {
                if (m_plan.events[e].sample == start) {
                    Deliver(m_plan.events[e]);
                    *next_event = e + 1;
                } else if (!m_plan.events[e].midi && m_pins[m_plan.events[e].pin].datatype == DT_TEXT) {
                    stop = m_plan.events[e].sample;
                } else {
                    Deliver(m_plan.events[e]);
                    *next_event = e + 1;
                }
            }
            // An event at start is delivered rather than cutting the block, so a text change at
            // start gives no empty sub-block.
            const int32_t n = static_cast<int32_t>(stop - start);
            m_module.RunBlock(n, offset);
            CheckTextRequests();
            offset += n;
        }
    }

    void Deliver(const TimedEvent& event) {
        // The stamp is the absolute sample, cut to 32 bits.
        const uint32_t stamp = static_cast<uint32_t>(event.sample);
        if (event.midi) {
            m_module.QueueMidi(stamp, event.value);
            return;
        }
        if (m_pins[event.pin].datatype == DT_TEXT) {
            m_module.SetText(event.pin, event.text);
            // Remembered so CheckTextRequests can measure the text a module later asks for.
            m_texts[event.pin] = event.text;
        }
        m_module.QueuePinEvent(stamp, event.pin, event.status, event.value);
    }

    // A module that asks for a text into a buffer too small for it would
    // read a cut text (a cut path can name another file): that fails.
    void CheckTextRequests() {
        for (const HostCall& call : m_module.Calls()) {
            if (call.opcode != HOST_GET_TEXT) continue;
            const auto text = m_texts.find(call.index);
            // call.value is the buffer size and must leave a byte past the text: a 10-byte text
            // fails in a 10-byte buffer, where the module reads at most 9; texts the render never
            // set are not checked.
            if (text == m_texts.end() || static_cast<int64_t>(text->second.size()) < call.value) continue;
            throw std::runtime_error(
                "the text \"" + text->second + "\" given to " +
                PinLabel(m_pins.at(static_cast<size_t>(call.index)), static_cast<size_t>(call.index)) + " is " +
                std::to_string(text->second.size()) + " bytes long; the module reads at most " +
                std::to_string(call.value - 1));
        }
    }

    void Harvest(int64_t first, int32_t frames) {
        // Frame-major: with two WAV channels, frame 3 of channel 1 lands at index 7.
        std::vector<float> interleaved(static_cast<size_t>(frames) * m_plan.wav_outputs.size());
        for (int32_t pin : m_plan.audio_outputs) {
            OutputStats& stats = m_run.stats[pin];
            const float* buffer = m_module.Buffer(pin);
            for (int32_t j = 0; j < frames; ++j) {
                const float x = buffer[j];
                // Non-finite samples are counted and kept out of peak and sum_squares; the WAV
                // still receives them as they are.
                if (!std::isfinite(x)) {
                    ++stats.non_finite;
                    continue;
                }
                stats.peak = std::max(stats.peak, static_cast<double>(std::fabs(x)));
                stats.sum_squares += static_cast<double>(x) * x;
            }
        }
        for (size_t o = 0; o < m_plan.wav_outputs.size(); ++o) {
            const float* buffer = m_module.Buffer(m_plan.wav_outputs[o]);
            for (int32_t j = 0; j < frames; ++j) interleaved[j * m_plan.wav_outputs.size() + o] = buffer[j];
        }
        m_outputs.WriteAudio(interleaved.data(), frames);
        if (m_plot != nullptr) m_plot->RecordOutputs(first, frames, m_module);
        for (const HostCall& call : m_module.Calls()) {
            const bool known_pin = call.index >= 0 && call.index < static_cast<int32_t>(m_run.stats.size());
            if (call.opcode == HOST_OUTPUT_MIDI && known_pin) {
                // For HOST_OUTPUT_MIDI, ptr carries the message's sample stamp and value its word;
                // calls naming no known pin are dropped.
                m_run.stats[call.index].midi.push_back({static_cast<uint32_t>(call.ptr), call.value});
            } else if (call.opcode == HOST_OUTPUT_STATUS && known_pin) {
                ++m_run.stats[call.index].statuses;
                m_run.stats[call.index].last_status = call.value;
            } else if (call.opcode == HOST_SLEEP) {
                ++m_run.sleeps;
            }
        }
        // Cleared after each block so the next block's checks and harvest see only new calls.
        m_module.ClearCalls();
    }

    ModuleInstance& m_module;
    const RenderRequest& m_request;
    const std::vector<TBPinInfo>& m_pins;
    const RenderPlan& m_plan;
    RenderOutputs& m_outputs;
    RenderPlot* m_plot;
    std::map<int32_t, std::string> m_texts;  // the text each text pin holds
    RenderRun m_run;
};

}  // namespace

RenderRun RunRender(ModuleInstance& module, const RenderRequest& request, const std::vector<TBPinInfo>& pins,
                    const RenderPlan& plan, RenderOutputs& outputs, RenderPlot* plot, std::ostream& progress_out) {
    return RenderLoop(module, request, pins, plan, outputs, plot).Run(progress_out);
}

}  // namespace tbtool
