// What a patch run records: the outputs its [[record]] tables name, each
// into its file (opened before the run, so that a bad path costs nothing;
// written block by block beside the target and renamed into place only
// when the run succeeded), and for the summary each recorded output's
// peak, status reports and MIDI messages.
#pragma once

#include "host/patching/Patch.h"
#include "host/tool/output/OutputFile.h"
#include "host/tool/output/WavStream.h"
#include "host/tool/patch/PatchPlan.h"
#include "host/tool/render/MidiFile.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tbtool {

// One recorded output over the run.
struct RecordedPin {
    PinAddress pin;
    double peak = 0.0;
    int64_t non_finite = 0;
    int64_t status_reports = 0;
    std::vector<std::pair<int64_t, int32_t>> status_changes;  // (sample, status): each report of a new status
    std::vector<TimedMidi> midi;
};

class PatchRecorder : public tbhost::PatchObserver {
public:
    // `inputs`: files no record may overwrite.
    PatchRecorder(const PatchPlan& plan, const std::vector<std::string>& inputs);

    void BlockStarted(int64_t first, int32_t count, uint32_t clock) override;
    void Audio(size_t instance, int32_t pin, const float* samples) override;
    void Calls(size_t instance, const std::vector<tbhost::HostCall>& calls) override;

    // Writes what is pending and ends every file; Commit renames them into
    // place. Finish answers how many MIDI messages no MIDI file could hold.
    int64_t Finish();
    void Commit();

    // For a module that crashed tbhost's own process, from the signal
    // handler: finishes the WAV files' headers and names the temporary
    // files that keep what was recorded. `recorder` is a PatchRecorder.
    static void KeepPartialAfterCrash(void* recorder);

    const std::vector<RecordedPin>& Pins() const { return m_pins; }
    int64_t Rendered() const { return m_rendered; }
    // The records' files as the user named them, in the records' order.
    std::vector<std::string> FileNames() const;

private:
    struct RecordFile {
        const PlannedRecord* record;
        size_t first_pin;  // its pins' place in m_pins
        std::unique_ptr<OutputFile> file;
        std::unique_ptr<WavStream> wav;
        std::vector<float> interleaved;  // the block's frames
    };
    // Where an audio output's samples go: its file and channel, its stats.
    struct Destination {
        size_t file;
        size_t channel;
        size_t stats;
    };

    void WritePendingBlock();

    const PatchPlan& m_plan;
    std::vector<RecordFile> m_files;
    std::vector<RecordedPin> m_pins;
    std::map<std::pair<size_t, int32_t>, std::vector<Destination>> m_destinations;
    int64_t m_first = 0;
    int32_t m_count = 0;
    uint32_t m_clock = 0;
    int64_t m_rendered = 0;  // samples written
};

}  // namespace tbtool
