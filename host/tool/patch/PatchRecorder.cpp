/*
 * Implements PatchRecorder as a PatchObserver. The constructor opens every record's file up front
 * and maps each recorded (instance, pin) to its file channel and stats slot. A run calls
 * BlockStarted for each block, then Audio and Calls for that block's outputs. A block's
 * interleaved frames are written when the next block starts or at Finish. Finish ends the WAV
 * streams and writes each MIDI record whole, and Commit then puts the files in place.
 */
#include "host/tool/patch/PatchRecorder.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace tbtool {

PatchRecorder::PatchRecorder(const PatchPlan& plan, const std::vector<std::string>& inputs) : m_plan(plan) {
    for (const PlannedRecord& record : plan.records) {
        // first_pin is m_pins' size before this record's pins are added, so the record's stats sit
        // at m_pins[first_pin + channel].
        RecordFile file{&record, m_pins.size(), nullptr, nullptr, {}};
        file.file.reset(new OutputFile("[[record]]", record.midi ? "MIDI file" : "audio file", record.file, inputs));
        if (!record.midi) {
            file.wav.reset(new WavStream(file.file->Fd(), file.file->Name(), static_cast<int32_t>(record.pins.size()),
                                         plan.sample_rate, plan.length));
            // Holds one block: pins times block_size floats. For example, 2 pins at block 64 need
            // 128.
            file.interleaved.resize(record.pins.size() * static_cast<size_t>(plan.block_size));
        }
        for (size_t channel = 0; channel < record.pins.size(); ++channel) {
            const PinAddress& pin = record.pins[channel];
            // An output recorded in two records gets two Destinations, and each is filled
            // separately.
            m_destinations[{pin.instance, pin.pin}].push_back(Destination{m_files.size(), channel, m_pins.size()});
            m_pins.push_back(RecordedPin{pin, 0.0, 0, 0, {}, {}});
        }
        m_files.push_back(std::move(file));
    }
}

void PatchRecorder::BlockStarted(int64_t first, int32_t count, uint32_t clock) {
    // The previous block's frames are written before the new block's bounds replace them.
    WritePendingBlock();
    m_first = first;
    m_count = count;
    m_clock = clock;
}

void PatchRecorder::Audio(size_t instance, int32_t pin, const float* samples) {
    const auto found = m_destinations.find({instance, pin});
    // Outputs that no record names are ignored. `samples` must hold m_count values.
    if (found == m_destinations.end()) return;
    for (const Destination& to : found->second) {
        RecordFile& file = m_files[to.file];
        RecordedPin& stats = m_pins[to.stats];
        const size_t channels = file.record->pins.size();
        for (int32_t j = 0; j < m_count; ++j) {
            const float x = samples[j];
            // Frame j of channel c sits at j × channels + c.
            file.interleaved[static_cast<size_t>(j) * channels + to.channel] = x;
            // Non-finite samples are still written. They are counted and kept out of the peak.
            if (std::isfinite(x))
                stats.peak = std::max(stats.peak, static_cast<double>(std::fabs(x)));
            else
                ++stats.non_finite;
        }
    }
}

void PatchRecorder::Calls(size_t instance, const std::vector<tbhost::HostCall>& calls) {
    for (const tbhost::HostCall& call : calls) {
        if (call.opcode != HOST_OUTPUT_STATUS && call.opcode != HOST_OUTPUT_MIDI) continue;
        const auto found = m_destinations.find({instance, call.index});
        if (found == m_destinations.end()) continue;
        // The clock wraps at 2^32; the block's samples lie ahead of its first.
        const int64_t sample = m_first + static_cast<uint32_t>(static_cast<uint32_t>(call.ptr) - m_clock);
        for (const Destination& to : found->second) {
            RecordedPin& stats = m_pins[to.stats];
            if (call.opcode == HOST_OUTPUT_STATUS) {
                ++stats.status_reports;
                // status_reports counts every report, but only a status that differs from the last
                // kept one is stored.
                if (stats.status_changes.empty() || stats.status_changes.back().second != call.value)
                    stats.status_changes.push_back({sample, call.value});
            } else {
                stats.midi.push_back(TimedMidi{sample, call.value});
            }
        }
    }
}

void PatchRecorder::WritePendingBlock() {
    // Nothing is pending before the first block or right after a write.
    if (m_count == 0) return;
    for (RecordFile& file : m_files)
        if (file.wav) file.wav->Write(file.interleaved.data(), m_count);
    // m_rendered ends up as one past the last sample written.
    m_rendered = m_first + m_count;
    m_count = 0;
}

int64_t PatchRecorder::Finish() {
    WritePendingBlock();
    int64_t unwritable = 0;
    for (RecordFile& file : m_files) {
        if (file.wav) {
            file.wav->Finish();
            continue;
        }
        // MIDI records are written only here, with one track per pin, in the record's pin order.
        std::vector<std::vector<TimedMidi>> tracks;
        for (size_t track = 0; track < file.record->pins.size(); ++track)
            tracks.push_back(m_pins[file.first_pin + track].midi);
        std::ostringstream bytes;
        // WriteMidi's count of messages that no file could hold is summed over all MIDI records.
        unwritable += WriteMidi(bytes, tracks, m_plan.sample_rate);
        const std::string data = bytes.str();
        if (!WriteAll(file.file->Fd(), data.data(), data.size()))
            throw std::runtime_error("cannot write " + file.file->Name() + ": " + std::strerror(errno));
    }
    return unwritable;
}

void PatchRecorder::Commit() {
    for (RecordFile& file : m_files) file.file->Commit();
}

void PatchRecorder::KeepPartialAfterCrash(void* recorder) {
    const PatchRecorder* self = static_cast<const PatchRecorder*>(recorder);
    const char* crashed = "tbhost: error: a module crashed tbhost's process (--isolate runs modules in runners)";
    WriteAll(STDERR_FILENO, crashed, std::strlen(crashed));
    for (const RecordFile& file : self->m_files) {
        // Only WAV records are handled here, and a file whose Finish returns false is not named.
        if (!file.wav || !file.wav->Finish()) continue;
        const char* kept = "; what was recorded before is kept, with a valid header, in ";
        WriteAll(STDERR_FILENO, kept, std::strlen(kept));
        const std::string& name = file.file->TemporaryName();
        WriteAll(STDERR_FILENO, name.data(), name.size());
    }
    WriteAll(STDERR_FILENO, "\n", 1);
}

std::vector<std::string> PatchRecorder::FileNames() const {
    std::vector<std::string> names;
    for (const RecordFile& file : m_files) names.push_back(file.file->Name());
    return names;
}

}  // namespace tbtool
