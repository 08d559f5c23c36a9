// The values of render's options as the user spells them (PIN=VALUE,
// PIN=FILE#CHANNEL, levels in volts, times), and the checks on the files
// they name, made before anything runs.
#pragma once

#include "tb_sdk/TBPinInfo.h"

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace tbtool {

// "PIN=FILE" or "PIN=FILE#CHANNEL" of --audio.
struct AudioSource {
    std::string pin;
    std::string path;
    int32_t channel = 0;  // from 0
    bool channel_given = false;
};

// "PIN=VALUE": the pin and the value text; `option` names the option in the
// error.
std::pair<std::string, std::string> SplitAssignment(const std::string& text, const char* option);
AudioSource ParseAudioSource(const std::string& text);
// The rate that --rate auto takes: the one rate of the audio files.
int32_t RateOfAudioFiles(const std::vector<std::string>& audio);
// Volts as the help texts speak of them (1.0 on the sample scale is 10
// volts), with or without a "V"; or "raw:" and the value on the sample scale.
bool ParseLevel(const std::string& text, float* level);
// A file-name pin's file: it exists, is a readable file, and a "wav" file is
// one the WAV player's own reader takes.
void CheckNamedFile(const TBPinInfo& pin, size_t index, const std::string& path);
// The audio output is a WAV file; a name that promises another format is
// refused rather than given a WAV file under it.
void RefuseOtherAudioFormats(const std::string& path);

}  // namespace tbtool
