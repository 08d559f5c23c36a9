// `tbhost render`: runs one module for a given length at a given sample rate
// and block size, feeding its inputs constants, steps, audio files, texts
// and Standard MIDI Files, and writing its outputs to a WAV file and a
// Standard MIDI File.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace tbtool {

struct RenderRequest {
    std::string library;
    int32_t sample_rate = 48000;
    int32_t block_size = 256;
    std::string length = "2s";
    std::vector<std::string> constants;  // PIN=VALUE
    std::vector<std::string> steps;      // PIN=VALUE@TIME
    std::vector<std::string> audio;      // PIN=FILE or PIN=FILE#CHANNEL
    std::vector<std::string> midi;       // PIN=FILE
    std::string audio_output;            // all audio outputs, one channel each
    std::string midi_output;             // all MIDI outputs, one track each
    bool progress = false;               // a progress line on `progress_out` for renders of 10 s or more
};

// Throws std::runtime_error with a message for the user on any bad input.
void Render(const RenderRequest& request, std::ostream& summary, std::ostream& progress_out);

// "2s", "250ms" or a count of samples.
int64_t ParseTime(const std::string& text, int32_t sample_rate);

}  // namespace tbtool
