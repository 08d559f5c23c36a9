// What a patch run did, for the user: per recorded output its peak, its
// status reports and its MIDI messages; the calls made and those sleep
// saved; the warnings (loops, MIDI input files). Text or JSON.
#pragma once

#include "host/patching/Patch.h"
#include "host/tool/patch/PatchRecorder.h"

#include <ostream>
#include <string>

namespace tbtool {

class PatchSummary {
public:
    // `midi_left_out`: MIDI messages the MIDI files could not hold;
    // `written`: the records were put in place.
    PatchSummary(const PatchPlan& plan, const PatchRecorder& recorder, const tbhost::PatchCounters& counters,
                 int64_t midi_left_out, bool written)
        : m_plan(plan), m_recorder(recorder), m_counters(counters), m_midi_left_out(midi_left_out), m_written(written) {
    }

    void WriteText(std::ostream& out) const;
    void WriteJson(std::ostream& out) const;

private:
    const PatchPlan& m_plan;
    const PatchRecorder& m_recorder;
    const tbhost::PatchCounters& m_counters;
    int64_t m_midi_left_out;
    bool m_written;
};

// Empty when every recorded sample was finite.
std::string NonFiniteRecords(const PatchPlan& plan, const PatchRecorder& recorder);

}  // namespace tbtool
