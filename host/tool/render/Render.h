// `tbhost render`: runs one module for a given length at a given sample rate
// and block size, feeding its inputs constants, steps, audio files, texts
// and Standard MIDI Files, and writing its outputs to a WAV file and a
// Standard MIDI File.
//
// Connection follows the host: an input fed from a file (--audio, --midi)
// or named by --connect is connected; a constant, a step and a default are
// the level of an unconnected input.
#pragma once

#include "host/tool/UsageError.h"

#include <stdint.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tbtool {

enum class SummaryStyle { Text, Json, None };

struct RenderRequest {
    std::string library;
    std::string runner;                // --runner: for a library of another platform (host/tool/runners/Runners.h)
    double time_limit_seconds = 60.0;  // --timeout: the longest one call into a runner's module may take
    bool isolate = true;               // a native library runs in a runner as well
    int32_t sample_rate = 48000;
    bool rate_from_inputs = false;  // --rate auto: the rate of the audio files
    bool resample = false;          // an audio file of another rate is converted, not refused
    int32_t block_size = 256;
    std::string length = "2s";           // a time, or "auto": until the longest input file ends
    std::vector<std::string> constants;  // PIN=VALUE
    std::vector<std::string> steps;      // PIN=VALUE@TIME
    std::vector<std::string> audio;      // PIN=FILE or PIN=FILE#CHANNEL
    std::vector<std::string> midi;       // PIN=FILE
    std::vector<std::string> connected;  // PIN: inputs a cable feeds though they carry a constant
    int32_t pin_copies = 0;              // --add-pins: copies of an auto-duplicating last pin
    std::string audio_output;            // the chosen audio outputs, one channel each
    std::vector<std::string> wav_pins;   // the audio outputs that go into `audio_output`; all when empty
    std::string midi_output;             // all MIDI outputs, one track each
    std::string plot;                    // a PNG or SVG picture of the render (host/tool/render/RenderPlot.h)
    bool plot_inputs = false;            // the picture shows every input
    bool allow_non_finite = false;       // a NaN or infinite output sample does not fail the render
    SummaryStyle summary = SummaryStyle::Text;
    bool progress = false;  // a progress line on `progress_out` for renders of 10 s or more
};

// A render stopped by SIGINT or SIGTERM: its outputs and summary hold what
// was rendered.
class RenderInterrupted : public std::runtime_error {
public:
    RenderInterrupted(int signal, const std::string& what) : std::runtime_error(what), m_signal(signal) {}
    int Signal() const { return m_signal; }

private:
    int m_signal;
};

// Throws std::runtime_error with a message for the user on any bad input,
// and after the summary when an output sample was not finite (unless
// allowed); RenderInterrupted after the summary when a signal stopped it.
void Render(const RenderRequest& request, std::ostream& summary, std::ostream& progress_out);

// "1m30s", "2s", "250ms", "1h", "1:30", "1:02:03.5", or a count of samples.
int64_t ParseTime(const std::string& text, int32_t sample_rate);

}  // namespace tbtool
