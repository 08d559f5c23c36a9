// Audio input files through libsndfile, read block by block, and converted
// to the render's sample rate through libsamplerate when asked.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tbtool {

// What libsndfile finds in an audio file, for a message: "3 channels of
// 16-bit PCM at 44100 Hz (extensible WAV header)"; empty when it cannot read
// the file. `channels` gets the channel count (0 then).
std::string DescribeAudioFormat(const std::string& path, int32_t* channels);

// One channel (0-based) of an audio file, streamed: each Read takes the next
// frames, and zeros once the file has ended. Throws with the reason when
// the file cannot be read or has no such channel.
class AudioReader {
public:
    AudioReader(const std::string& path, int32_t channel);
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // As recorded, until ResampleTo.
    int32_t SampleRate() const { return m_sample_rate; }
    int32_t Channels() const { return m_channels; }
    int64_t Frames() const { return m_frames; }
    // From here on, frames at `sample_rate` (best-quality sinc conversion).
    void ResampleTo(int32_t sample_rate);
    void Read(float* samples, int32_t count);

private:
    // The next frames of the file's channel as recorded; zeros past its end.
    // Answers how many came from the file.
    int64_t ReadRecorded(float* samples, int32_t count);
    void ReadResampled(float* samples, int32_t count);

    void* m_file;
    std::string m_path;
    int32_t m_channel;
    int32_t m_channels = 0;
    int32_t m_sample_rate = 0;
    int64_t m_frames = 0;
    std::vector<float> m_interleaved;
    // Conversion state, when resampling: the SRC_STATE, the ratio of the
    // rates, and recorded frames not yet converted.
    void* m_converter = nullptr;
    double m_ratio = 1.0;
    std::vector<float> m_recorded;
    size_t m_recorded_used = 0;
    bool m_recorded_ended = false;
};

// An audio input's level over time: a file's samples, or constants that
// change at given samples.
struct AudioFeed {
    std::unique_ptr<AudioReader> file;
    std::vector<std::pair<int64_t, float>> levels;  // sorted by sample

    void Fill(float* buffer, int64_t first, int32_t count) const;
    float LevelAt(int64_t sample) const;

private:
    size_t ChangesUpTo(int64_t sample) const;
};

}  // namespace tbtool
