// The render's output files: opened before anything runs, so that a bad path
// costs no render; written block by block; put in place only when the render
// succeeded or a signal stopped it, so that a failed render leaves a user's
// files as they were.
#pragma once

#include "host/tool/output/OutputFile.h"
#include "host/tool/output/WavStream.h"
#include "host/tool/render/MidiFile.h"
#include "host/tool/render/RenderPlan.h"

#include <memory>
#include <string>
#include <vector>

namespace tbtool {

class RenderOutputs {
public:
    // Opens the files the request names; none may be one of the plan's input
    // files or the library.
    RenderOutputs(const RenderRequest& request, const RenderPlan& plan);

    // `frames` frames of the WAV file's channels, interleaved.
    void WriteAudio(const float* interleaved, int32_t frames);
    // Ends the files, with headers that say how much they hold (an
    // interrupted render's hold what was rendered). Answers how many MIDI
    // messages have no Standard MIDI File form and were left out.
    int64_t Finish(const std::vector<std::vector<TimedMidi>>& midi_tracks);
    void Commit();

    bool Committed() const { return m_committed; }
    // Null when the request names no such file.
    const OutputFile* AudioFile() const { return m_audio_file.get(); }
    const WavStream* AudioWriter() const { return m_writer.get(); }
    const OutputFile* MidiFile() const { return m_midi_file.get(); }
    // "; FILE is partial: it holds what was rendered" for each file.
    std::string PartialFiles() const;

    // A module that failed halfway leaves existing files alone; what it
    // rendered stays beside them under the temporary name, finished. Answers
    // "; the N samples rendered before are kept in NAME", or "".
    std::string KeepPartial();
    // The same for a module that crashed tbhost's own process
    // (--no-isolate), from the signal handler: `outputs` is a RenderOutputs.
    static void KeepPartialAfterCrash(void* outputs);

private:
    const RenderRequest& m_request;
    std::unique_ptr<OutputFile> m_audio_file;
    std::unique_ptr<WavStream> m_writer;
    std::unique_ptr<OutputFile> m_midi_file;
    bool m_committed = false;
};

}  // namespace tbtool
