// What a render did, for the user: a text summary or a JSON object, and the
// failure a non-finite output sample makes of it.
#pragma once

#include "host/tool/render/RenderLoop.h"

#include <ostream>
#include <string>

namespace tbtool {

class RenderSummary {
public:
    // `midi_left_out`: MIDI messages the MIDI file could not hold.
    RenderSummary(const RenderRequest& request, const std::vector<TBPinInfo>& pins, const RenderPlan& plan,
                  const RenderRun& run, const RenderOutputs& outputs, int64_t midi_left_out)
        : m_request(request), m_pins(pins), m_plan(plan), m_run(run), m_outputs(outputs),
          m_midi_left_out(midi_left_out) {}

    void WriteText(std::ostream& out) const;
    void WriteJson(std::ostream& out) const;

private:
    double Rms(int32_t pin) const;

    const RenderRequest& m_request;
    const std::vector<TBPinInfo>& m_pins;
    const RenderPlan& m_plan;
    const RenderRun& m_run;
    const RenderOutputs& m_outputs;
    int64_t m_midi_left_out;
};

// "Static", "Changed", "Streaming", or "unknown".
const char* StatusName(int32_t status);

// Empty when every output sample was finite, or that is not asked.
std::string NonFiniteFailure(const RenderRequest& request, const std::vector<TBPinInfo>& pins, const RenderPlan& plan,
                             const RenderRun& run);

}  // namespace tbtool
