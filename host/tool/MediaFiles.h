// Audio files through libsndfile and Standard MIDI Files through libsmf.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace tbtool {

struct AudioChannel {
    std::vector<float> samples;
    int32_t sample_rate = 0;
};

// One channel (0-based) of an audio file; throws with the reason when the
// file cannot be read or has no such channel.
AudioChannel ReadAudioChannel(const std::string& path, int32_t channel);

// Writes interleaved float frames into a WAV file, block by block.
class AudioWriter {
public:
    AudioWriter(const std::string& path, int32_t channels, int32_t sample_rate);
    ~AudioWriter();
    AudioWriter(const AudioWriter&) = delete;
    AudioWriter& operator=(const AudioWriter&) = delete;
    void Write(const std::vector<float>& interleaved);

private:
    void* m_file;
    int32_t m_channels;
};

struct TimedMidi {
    double seconds;
    int32_t word;  // status | data1 << 8 | data2 << 16
};

// The channel and system messages of every track, in time order (meta
// events and system exclusive messages are left out).
std::vector<TimedMidi> ReadMidiFile(const std::string& path);
// One track per list. Answers how many messages could not be written: words
// whose status byte is no MIDI status, and system messages, which tracks do
// not carry.
int32_t WriteMidiFile(const std::string& path, const std::vector<std::vector<TimedMidi>>& tracks);

}  // namespace tbtool
