/*
 * Reads audio inputs for a render. DescribeAudioFormat opens a file only to describe it.
 * AudioReader keeps a libsndfile handle open and returns one channel. After ResampleTo, Read takes
 * 4096-frame chunks from ReadRecorded and passes them through a one-channel libsamplerate
 * converter. AudioFeed either reads from such a reader or holds a constant level that changes at
 * sorted samples.
 */
#include "host/tool/render/MediaFiles.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tbtool {

namespace {

std::string EncodingName(int subtype) {
    switch (subtype) {
    case SF_FORMAT_PCM_S8: return "signed 8-bit PCM";
    case SF_FORMAT_PCM_U8: return "unsigned 8-bit PCM";
    case SF_FORMAT_PCM_16: return "16-bit PCM";
    case SF_FORMAT_PCM_24: return "24-bit PCM";
    case SF_FORMAT_PCM_32: return "32-bit PCM";
    case SF_FORMAT_FLOAT: return "32-bit float";
    case SF_FORMAT_DOUBLE: return "64-bit float";
    case SF_FORMAT_ULAW: return "u-law";
    case SF_FORMAT_ALAW: return "A-law";
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM: return "ADPCM";
    default: return "a compressed encoding";
    }
}

}  // namespace

std::string DescribeAudioFormat(const std::string& path, int32_t* channels) {
    *channels = 0;
    SF_INFO info = SF_INFO();
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    // On failure the result is empty and channels stays 0.
    if (file == nullptr) return "";
    sf_close(file);
    *channels = info.channels;
    std::string text = std::to_string(info.channels) + (info.channels == 1 ? " channel of " : " channels of ") +
                       EncodingName(info.format & SF_FORMAT_SUBMASK) + " at " + std::to_string(info.samplerate) + " Hz";
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAVEX) text += " (extensible WAV header)";
    return text;
}

AudioReader::AudioReader(const std::string& path, int32_t channel) : m_path(path), m_channel(channel) {
    SF_INFO info = SF_INFO();
    m_file = sf_open(path.c_str(), SFM_READ, &info);
    // Called with null, sf_strerror reports why the last sf_open failed.
    if (m_file == nullptr) throw std::runtime_error("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    if (channel < 0 || channel >= info.channels) {
        // A constructor that throws runs no destructor, so the handle is closed here.
        sf_close(static_cast<SNDFILE*>(m_file));
        throw std::runtime_error(path + " has no channel " + std::to_string(channel + 1) + " (it has " +
                                 std::to_string(info.channels) + ")");
    }
    m_channels = info.channels;
    m_sample_rate = info.samplerate;
    m_frames = info.frames;
}

AudioReader::~AudioReader() {
    if (m_file != nullptr) sf_close(static_cast<SNDFILE*>(m_file));
    if (m_converter != nullptr) src_delete(static_cast<SRC_STATE*>(m_converter));
}

void AudioReader::ResampleTo(int32_t sample_rate) {
    int error = 0;
    // One channel, because only the chosen channel is converted.
    m_converter = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
    if (m_converter == nullptr) throw std::runtime_error("cannot resample " + m_path + ": " + src_strerror(error));
    m_ratio = static_cast<double>(sample_rate) / m_sample_rate;
    // 44100 frames going from 44100 to 48000 Hz become ceil(44100 * 48000/44100) = 48000 frames.
    m_frames = static_cast<int64_t>(std::ceil(static_cast<double>(m_frames) * m_ratio));
    m_sample_rate = sample_rate;
}

void AudioReader::Read(float* samples, int32_t count) {
    if (m_converter != nullptr)
        ReadResampled(samples, count);
    else
        ReadRecorded(samples, count);
}

int64_t AudioReader::ReadRecorded(float* samples, int32_t count) {
    // sf_readf_float fills whole frames of every channel; the chosen channel sits at stride
    // m_channels.
    m_interleaved.resize(static_cast<size_t>(count) * m_channels);
    const sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(m_file), m_interleaved.data(), count);
    if (got < 0 || sf_error(static_cast<SNDFILE*>(m_file)) != SF_ERR_NO_ERROR)
        throw std::runtime_error("reading audio file " + m_path +
                                 " failed: " + sf_strerror(static_cast<SNDFILE*>(m_file)));
    // Frames past what the file gave are zeros.
    for (sf_count_t f = 0; f < count; ++f)
        samples[f] = f < got ? m_interleaved[static_cast<size_t>(f) * m_channels + m_channel] : 0.0f;
    return got;
}

void AudioReader::ReadResampled(float* samples, int32_t count) {
    const int32_t kChunk = 4096;
    int32_t made = 0;
    while (made < count) {
        // Reads another chunk only once the last one is used up and the file has not ended.
        if (m_recorded_used == m_recorded.size() && !m_recorded_ended) {
            m_recorded.resize(kChunk);
            const int64_t got = ReadRecorded(m_recorded.data(), kChunk);
            m_recorded.resize(static_cast<size_t>(got));
            m_recorded_used = 0;
            // A short read means the file ended; no more chunks are read.
            m_recorded_ended = got < kChunk;
        }
        SRC_DATA step = SRC_DATA();
        step.data_in = m_recorded.data() + m_recorded_used;
        step.input_frames = static_cast<long>(m_recorded.size() - m_recorded_used);
        step.data_out = samples + made;
        step.output_frames = count - made;
        // Tells the converter there is no more input, so it can flush the frames it still holds.
        step.end_of_input = m_recorded_ended ? 1 : 0;
        step.src_ratio = m_ratio;
        const int error = src_process(static_cast<SRC_STATE*>(m_converter), &step);
        if (error != 0) throw std::runtime_error("resampling " + m_path + " failed: " + src_strerror(error));
        m_recorded_used += static_cast<size_t>(step.input_frames_used);
        made += static_cast<int32_t>(step.output_frames_gen);
        // Once input has ended and no output comes, the rest of the block becomes zeros.
        if (m_recorded_ended && step.output_frames_gen == 0) break;  // drained
    }
    for (int32_t f = made; f < count; ++f) samples[f] = 0.0f;
}

// The level changes at or before `sample`, as a count from the first.
size_t AudioFeed::ChangesUpTo(int64_t sample) const {
    // Counts the changes at samples up to and including `sample`: with changes at 0 and 100,
    // sample 99 gives 1 and sample 100 gives 2.
    return static_cast<size_t>(
        std::upper_bound(levels.begin(), levels.end(), sample,
                         [](int64_t at, const std::pair<int64_t, float>& change) { return at < change.first; }) -
        levels.begin());
}

void AudioFeed::Fill(float* buffer, int64_t first, int32_t count) const {
    // A file reader ignores `first` and returns its next frames, so blocks must be asked for in
    // order.
    if (file) {
        file->Read(buffer, count);
        return;
    }
    // From the level in force at the block's start, one pass over the
    // changes inside the block.
    size_t next = ChangesUpTo(first);
    // Before the first change the level is 0.
    float level = next > 0 ? levels[next - 1].second : 0.0f;
    for (int32_t j = 0; j < count; ++j) {
        // With changes at 0 (level 1) and 3 (level 2), a block from 0 of 5 samples is 1, 1, 1, 2,
        // 2.
        for (; next < levels.size() && levels[next].first <= first + j; ++next) level = levels[next].second;
        buffer[j] = level;
    }
}

float AudioFeed::LevelAt(int64_t sample) const {
    const size_t changes = ChangesUpTo(sample);
    return changes > 0 ? levels[changes - 1].second : 0.0f;
}

}  // namespace tbtool
