#include "host/tool/render/MediaFiles.h"

#include <sndfile.h>

#include <stdexcept>

namespace tbtool {

AudioReader::AudioReader(const std::string& path, int32_t channel) : m_path(path), m_channel(channel) {
    SF_INFO info = SF_INFO();
    m_file = sf_open(path.c_str(), SFM_READ, &info);
    if (m_file == nullptr) throw std::runtime_error("cannot read audio file " + path + ": " + sf_strerror(nullptr));
    if (channel < 0 || channel >= info.channels) {
        sf_close(static_cast<SNDFILE*>(m_file));
        throw std::runtime_error(path + " has no channel " + std::to_string(channel + 1) + " (it has " +
                                 std::to_string(info.channels) + ")");
    }
    m_channels = info.channels;
    m_sample_rate = info.samplerate;
    m_frames = info.frames;
}

AudioReader::AudioReader(AudioReader&& other) noexcept
    : m_file(other.m_file), m_path(std::move(other.m_path)), m_channel(other.m_channel), m_channels(other.m_channels),
      m_sample_rate(other.m_sample_rate), m_frames(other.m_frames) {
    other.m_file = nullptr;
}

AudioReader::~AudioReader() {
    if (m_file != nullptr) sf_close(static_cast<SNDFILE*>(m_file));
}

void AudioReader::Read(float* samples, int32_t count) {
    m_interleaved.resize(static_cast<size_t>(count) * m_channels);
    const sf_count_t got = sf_readf_float(static_cast<SNDFILE*>(m_file), m_interleaved.data(), count);
    if (got < 0 || sf_error(static_cast<SNDFILE*>(m_file)) != SF_ERR_NO_ERROR)
        throw std::runtime_error("reading audio file " + m_path + " failed: " + sf_strerror(static_cast<SNDFILE*>(m_file)));
    for (sf_count_t f = 0; f < count; ++f)
        samples[f] = f < got ? m_interleaved[static_cast<size_t>(f) * m_channels + m_channel] : 0.0f;
}

}  // namespace tbtool
