/*
 * Reads one channel of an audio file and writes float WAV files through libsndfile, and converts
 * Standard MIDI Files to and from timed packed words through libsmf. A packed word holds the
 * status byte in its low byte and up to two data bytes above it, so ReadMidiFile and WriteMidiFile
 * use the same layout. AudioWriter keeps the open libsndfile handle and the channel count between
 * Write calls and closes the file when destroyed.
 */
#include "MediaFiles.h"

#include <sndfile.h>
#include <smf.h>

#include <stdexcept>

namespace tbtool {

namespace {

const int kPulsesPerQuarterNote = 30000;

// Bytes a channel message with this status byte occupies in a track; 0 for
// a word that has no such form: no status byte, or a system message, which
// a Standard MIDI File track does not carry as such.
int MessageLength(int status) {
    // Channel messages run from 0x80 to 0xEF: program change and channel pressure (0xC0 to 0xDF)
    // take one data byte and the rest take two, so 0xC5 gives 2 and 0x90 gives 3.
    if (status < 0x80 || status >= 0xF0) return 0;
    return status < 0xC0 || status >= 0xE0 ? 3 : 2;
}

}  // namespace

AudioChannel ReadAudioChannel(const std::string& path, int32_t channel) {
    SF_INFO info = SF_INFO();
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // With a null handle, sf_strerror reports why the last open failed.
    if (file == nullptr) throw std::runtime_error("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    // The channel is 0-based, but the message counts from 1; the file is closed before throwing so
    // the handle is released.
    if (channel < 0 || channel >= info.channels) {
        sf_close(file);
        throw std::runtime_error(path + " has no channel " + std::to_string(channel + 1) + " (it has " +
                                 std::to_string(info.channels) + ")");
    }
    std::vector<float> interleaved(static_cast<size_t>(info.frames) * info.channels);
    // The loop below uses the returned frame count, so a read that stops early yields only the
    // frames that were read.
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    AudioChannel result;
    result.sample_rate = info.samplerate;
    // Samples are interleaved frame by frame: with 2 channels, channel 1 of frame 3 sits at index
    // 3 * 2 + 1 = 7.
    for (sf_count_t f = 0; f < frames; ++f) result.samples.push_back(interleaved[f * info.channels + channel]);
    return result;
}

AudioWriter::AudioWriter(const std::string& path, int32_t channels, int32_t sample_rate) : m_channels(channels) {
    SF_INFO info = SF_INFO();
    info.channels = channels;
    info.samplerate = sample_rate;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    m_file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (m_file == nullptr) throw std::runtime_error("cannot write audio file " + path + ": " + sf_strerror(nullptr));
}

AudioWriter::~AudioWriter() {
    sf_close(static_cast<SNDFILE*>(m_file));
}

void AudioWriter::Write(const std::vector<float>& interleaved) {
    // The frame count is found by integer division, so 512 floats at 2 channels make 256 frames.
    const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / m_channels);
    if (sf_writef_float(static_cast<SNDFILE*>(m_file), interleaved.data(), frames) != frames)
        throw std::runtime_error(std::string("writing audio failed: ") + sf_strerror(static_cast<SNDFILE*>(m_file)));
}

std::vector<TimedMidi> ReadMidiFile(const std::string& path) {
    smf_t* smf = smf_load(path.c_str());
    if (smf == nullptr) throw std::runtime_error("cannot read MIDI file " + path);
    std::vector<TimedMidi> messages;
    // smf_get_next_event walks the events of all tracks merged in time order.
    for (smf_event_t* event = smf_get_next_event(smf); event != nullptr; event = smf_get_next_event(smf)) {
        if (smf_event_is_metadata(event) || smf_event_is_sysex(event) || event->midi_buffer_length < 1) continue;
        int32_t word = 0;
        // Byte b is shifted by 8 * b, so note-on 0x90 0x3C 0x64 packs to 0x643C90; bytes past the
        // third are dropped.
        for (int b = 0; b < event->midi_buffer_length && b < 3; ++b) word |= event->midi_buffer[b] << (8 * b);
        messages.push_back({event->time_seconds, word});
    }
    smf_delete(smf);
    return messages;
}

int32_t WriteMidiFile(const std::string& path, const std::vector<std::vector<TimedMidi>>& tracks) {
    smf_t* smf = smf_new();
    if (smf == nullptr) throw std::runtime_error("out of memory writing " + path);
    // At the default tempo this gives 60000 pulses a second: times keep
    // well below a millisecond.
    if (smf_set_ppqn(smf, kPulsesPerQuarterNote) != 0) {
        smf_delete(smf);
        throw std::runtime_error("cannot set the time resolution of " + path);
    }
    // Counts the skipped words so the caller can report them.
    int32_t unwritable = 0;
    for (const std::vector<TimedMidi>& messages : tracks) {
        // Each list gets its own track, even when it is empty.
        smf_track_t* track = smf_track_new();
        smf_add_track(smf, track);
        for (const TimedMidi& m : messages) {
            const int status = m.word & 0xFF;
            const int length = MessageLength(status);
            if (length == 0) {
                ++unwritable;
                continue;
            }
            // Data bytes are masked to 7 bits, and -1 marks a byte the message does not have.
            const int data1 = length > 1 ? (m.word >> 8) & 0x7F : -1;
            const int data2 = length > 2 ? (m.word >> 16) & 0x7F : -1;
            smf_track_add_event_seconds(track, smf_event_new_from_bytes(status, data1, data2), m.seconds);
        }
    }
    // The smf is deleted before a failure is thrown so that it is freed in both cases.
    const int failed = smf_save(smf, path.c_str());
    smf_delete(smf);
    if (failed != 0) throw std::runtime_error("cannot write MIDI file " + path);
    return unwritable;
}

}  // namespace tbtool
