/*
 * Holds the render's output files from opening to commit. The constructor opens each file the
 * request names, giving OutputFile the plan's input files and the library so an output cannot be
 * one of them, and starts a WavStream on the audio file's descriptor; the loop then streams audio
 * through WriteAudio. Finish ends the WAV and writes the whole MIDI file at once, and Commit puts
 * both in place. KeepPartial and KeepPartialAfterCrash instead finish the WAV so it stays under
 * its temporary name.
 */
#include "host/tool/render/RenderOutputs.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

namespace tbtool {

RenderOutputs::RenderOutputs(const RenderRequest& request, const RenderPlan& plan) : m_request(request) {
    std::vector<std::string> inputs = plan.input_files;
    inputs.push_back(request.library);
    if (!request.audio_output.empty()) {
        m_audio_file.reset(new OutputFile("-o", "audio file", request.audio_output, inputs));
        // The stream is given the channel count, rate and planned length before any audio arrives.
        m_writer.reset(new WavStream(m_audio_file->Fd(), m_audio_file->Name(),
                                     static_cast<int32_t>(plan.wav_outputs.size()), request.sample_rate, plan.length));
    }
    if (!request.midi_output.empty())
        m_midi_file.reset(new OutputFile("--midi-output", "MIDI output file", request.midi_output, inputs));
}

void RenderOutputs::WriteAudio(const float* interleaved, int32_t frames) {
    if (m_writer) m_writer->Write(interleaved, frames);
}

int64_t RenderOutputs::Finish(const std::vector<std::vector<TimedMidi>>& midi_tracks) {
    if (m_writer) m_writer->Finish();
    if (!m_midi_file) return 0;
    // The MIDI file is built in memory first, so a MidiFileError leaves the output file unwritten.
    std::ostringstream bytes;
    int64_t unwritable = 0;
    try {
        unwritable = WriteMidi(bytes, midi_tracks, m_request.sample_rate);
    } catch (const MidiFileError& e) {
        throw std::runtime_error(m_request.midi_output + ": " + e.what());
    }
    const std::string file = bytes.str();
    if (!WriteAll(m_midi_file->Fd(), file.data(), file.size()))
        throw std::runtime_error("cannot write " + m_midi_file->Name() + ": " + std::strerror(errno));
    return unwritable;
}

void RenderOutputs::Commit() {
    for (OutputFile* file : {m_audio_file.get(), m_midi_file.get()})
        if (file != nullptr) file->Commit();
    m_committed = true;
}

std::string RenderOutputs::KeepPartial() {
    // Only the WAV is kept on this path; the MIDI file is not written.
    if (!m_writer) return std::string();
    m_writer->Finish();
    return "; the " + std::to_string(m_writer->FramesWritten()) + " samples rendered before are kept in " +
           m_audio_file->KeepUnderTemporaryName();
}

void RenderOutputs::KeepPartialAfterCrash(void* outputs) {
    const RenderOutputs* self = static_cast<const RenderOutputs*>(outputs);
    const char* crashed = "tbhost: error: the module crashed tbhost's process";
    WriteAll(STDERR_FILENO, crashed, std::strlen(crashed));
    // Everything goes out through WriteAll on fixed strings; the temporary name is printed only
    // when the WAV's Finish succeeds.
    if (self->m_writer && self->m_writer->Finish()) {
        const char* kept = "; the samples rendered before are kept, with a valid header, in ";
        WriteAll(STDERR_FILENO, kept, std::strlen(kept));
        const std::string& name = self->m_audio_file->TemporaryName();
        WriteAll(STDERR_FILENO, name.data(), name.size());
    }
    WriteAll(STDERR_FILENO, "\n", 1);
}

std::string RenderOutputs::PartialFiles() const {
    std::string text;
    for (const OutputFile* file : {m_audio_file.get(), m_midi_file.get()})
        if (file != nullptr) text += "; " + file->Name() + " is partial: it holds what was rendered";
    return text;
}

}  // namespace tbtool
