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

private:
    const RenderRequest& m_request;
    std::unique_ptr<OutputFile> m_audio_file;
    std::unique_ptr<WavStream> m_writer;
    std::unique_ptr<OutputFile> m_midi_file;
    bool m_committed = false;
};

}  // namespace tbtool
