// Standard MIDI Files, read and written by tbhost itself. The reader checks
// every byte it takes and throws MidiFileError for anything malformed, so no
// file can stop the process; it reads through a stream and keeps only the
// messages. Times are sample counts at a given rate, computed exactly from
// the file's ticks and tempo map.
#pragma once

#include <stdint.h>

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tbtool {

// The highest sample rate the MIDI times are exact for (keeps every product
// of the time arithmetic inside 64 bits).
constexpr int32_t kHighestMidiRate = 1000000;

struct TimedMidi {
    int64_t sample;
    int32_t word;  // status | data1 << 8 | data2 << 16
};

struct MidiTimeline {
    std::vector<TimedMidi> messages;  // the messages of every track, in time order
    int64_t end_sample = 0;           // where the last track ends
    int64_t left_out = 0;             // system exclusive messages, which no MidiWord carries
    // Events that repeat the last channel status across a meta or system
    // exclusive event, which the file format says cancels it; read as common
    // players read them.
    int64_t running_status_resumed = 0;
};

class MidiFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Formats 0 and 1, tick or SMPTE timing. Channel messages, and system
// common and real-time messages stored as escapes (F7, length, message). A
// track without an End-of-Track event ends where its chunk ends. `name`
// heads every error message.
MidiTimeline ReadMidi(std::istream& in, const std::string& name, int32_t sample_rate);
MidiTimeline ReadMidiFile(const std::string& path, int32_t sample_rate);

// True when a file can give every sample at this rate a whole tick.
bool MidiTimingExists(int32_t sample_rate);

// Writes one track per list (format 1), with a tempo event and a tick
// resolution that make one tick one sample, so every message keeps its
// exact sample; system messages go as escapes. Answers how many words could
// not be written: words without a status byte, with a data byte above 127,
// or starting or ending a system exclusive message (F0, F7).
int64_t WriteMidi(std::ostream& out, const std::vector<std::vector<TimedMidi>>& tracks, int32_t sample_rate);

}  // namespace tbtool
