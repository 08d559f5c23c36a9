// What a render will do, planned from the request and the module's pin table
// alone, before any call into the module: which inputs are connected, the
// events at their samples, the audio each audio input carries, which outputs
// are kept, and the render's length. Every error in what the request asks is
// found here, with the words the user reads.
#pragma once

#include "host/tool/render/MediaFiles.h"
#include "host/tool/render/Render.h"
#include "tb_sdk/TBPinInfo.h"

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tbtool {

// A change the host delivers at a sample: a pin event (with its value, or
// the text a text pin then holds), or a MIDI message.
struct TimedEvent {
    int64_t sample;
    int32_t pin;
    bool midi;
    int32_t status;
    int32_t value;
    std::string text;
};

struct RenderPlan {
    int64_t length = 0;                  // samples
    std::vector<int32_t> connected;      // inputs and outputs a cable meets
    std::vector<TimedEvent> events;      // in the order the host delivers them
    std::map<int32_t, AudioFeed> audio;  // by audio input
    std::vector<int32_t> audio_outputs;
    std::vector<int32_t> wav_outputs;  // the audio outputs the WAV file keeps, one channel each
    std::vector<int32_t> midi_outputs;
    std::vector<std::string> input_files;  // no output may be one of them
    std::vector<std::string> warnings;
    int64_t midi_input_left_out = 0;  // system exclusive messages of the --midi files
};

// Takes the rate of the audio files for --rate auto, and checks the sample
// rate and the block size. Throws std::runtime_error naming what is wrong.
void SettleRateAndBlock(RenderRequest* request);

// Throws std::runtime_error naming the option and the pin when the request
// does not fit the pins. Opens the audio input files and reads the MIDI
// files it names.
RenderPlan PlanRender(const RenderRequest& request, const std::vector<TBPinInfo>& pins);

// The pin table with `copies` more of its last pin, as the host adds copies
// of an auto-duplicating pin (fanrout's "spare": more outputs). Throws
// std::runtime_error when the last pin is no auto-duplicating pin.
std::vector<TBPinInfo> WithPinCopies(std::vector<TBPinInfo> pins, int32_t copies);

// A pin as messages name it: "Threshold" (pin 1).
std::string PinName(const TBPinInfo& pin);
std::string PinLabel(const TBPinInfo& pin, size_t index);

}  // namespace tbtool
