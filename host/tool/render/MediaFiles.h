// Audio input files through libsndfile, read block by block.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tbtool {

// One channel (0-based) of an audio file, streamed: each Read takes the next
// frames, and zeros once the file has ended. Throws with the reason when
// the file cannot be read or has no such channel.
class AudioReader {
public:
    AudioReader(const std::string& path, int32_t channel);
    ~AudioReader();
    AudioReader(AudioReader&& other) noexcept;
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;
    AudioReader& operator=(AudioReader&&) = delete;

    int32_t SampleRate() const { return m_sample_rate; }
    int64_t Frames() const { return m_frames; }
    void Read(float* samples, int32_t count);

private:
    void* m_file;
    std::string m_path;
    int32_t m_channel;
    int32_t m_channels = 0;
    int32_t m_sample_rate = 0;
    int64_t m_frames = 0;
    std::vector<float> m_interleaved;
};

}  // namespace tbtool
