/*
 * Writes 32-bit float WAV audio to a descriptor. Header builds the whole header in a fixed buffer.
 * The constructor writes it for the expected length and notes where it started, and Write appends
 * blocks and counts frames. Finish rewrites the header in place when the count differs. The
 * container, RIFF or RF64, is fixed when the stream opens.
 */
#include "host/tool/output/WavStream.h"

#include "host/tool/output/OutputFile.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace tbtool {

namespace {

const uint16_t kIeeeFloat = 3;
const uint32_t kBytesPerSample = 4;
// "RIFF" size "WAVE", "fmt " 18 (with its extension size 0), "fact" 4,
// "data" size; RF64 adds "ds64" 28 after "WAVE".
const uint32_t kFormatChunk = 8 + 18;
const uint32_t kFactChunk = 8 + 4;
const uint32_t kDs64Chunk = 8 + 28;
// 12 for RIFF, size and WAVE, 26 for fmt, 12 for fact and 8 for the data chunk head make 58 bytes;
// RF64 adds 36 for 94, which sizes HeaderBytes.
const uint32_t kRiffHeader = 12 + kFormatChunk + kFactChunk + 8;
const size_t kLongestHeader = kRiffHeader + kDs64Chunk;
const uint32_t kUnknown32 = 0xFFFFFFFFu;

struct HeaderBytes {
    unsigned char bytes[kLongestHeader];
    size_t size = 0;

    void Tag(const char* tag) {
        std::memcpy(bytes + size, tag, 4);
        size += 4;
    }
    // Least significant byte first, `width` bytes; higher bits are dropped, so a 32-bit field only
    // holds what the container choice allows.
    void Little(uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[size++] = static_cast<unsigned char>(value >> (8 * i));
    }
};

uint64_t DataBytes(int32_t channels, int64_t frames) {
    return static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * kBytesPerSample;
}

// Allocation-free, so that a signal handler may build it.
HeaderBytes Header(WavContainer container, int32_t channels, int32_t sample_rate, int64_t frames) {
    const uint64_t data = DataBytes(channels, frames);
    const bool rf64 = container == WavContainer::Rf64;
    HeaderBytes h;
    h.Tag(rf64 ? "RF64" : "RIFF");
    // The RIFF size counts everything after its first 8 bytes, 50 + data. For 2 channels and 48000
    // frames, data is 384000 and the field is 384050.
    h.Little(rf64 ? kUnknown32 : kRiffHeader - 8 + data, 4);
    h.Tag("WAVE");
    if (rf64) {
        h.Tag("ds64");
        h.Little(28, 4);
        // RF64 keeps its true sizes here, with each 32-bit size field set to FFFFFFFF; its RIFF
        // size is 86 + data.
        h.Little(kRiffHeader + kDs64Chunk - 8 + data, 8);
        h.Little(data, 8);
        h.Little(static_cast<uint64_t>(frames), 8);
        h.Little(0, 4);  // no table of other chunk sizes
    }
    h.Tag("fmt ");
    h.Little(18, 4);
    h.Little(kIeeeFloat, 2);
    h.Little(static_cast<uint64_t>(channels), 2);
    h.Little(static_cast<uint64_t>(sample_rate), 4);
    // Byte rate and block align: 48000 Hz stereo gives 384000 and 8.
    h.Little(static_cast<uint64_t>(sample_rate) * static_cast<uint64_t>(channels) * kBytesPerSample, 4);
    h.Little(static_cast<uint64_t>(channels) * kBytesPerSample, 2);
    h.Little(kBytesPerSample * 8, 2);
    // An fmt extension size of 0 makes the 18-byte fmt chunk.
    h.Little(0, 2);
    h.Tag("fact");
    h.Little(4, 4);
    h.Little(rf64 ? kUnknown32 : static_cast<uint64_t>(frames), 4);
    h.Tag("data");
    h.Little(rf64 ? kUnknown32 : data, 4);
    return h;
}

// Where the header can be rewritten: a descriptor that seeks and does not
// append (an appending one would add a second header at the end).
int64_t RewritableOffset(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_APPEND) != 0) return -1;
    // A pipe fails lseek and also yields -1, so Finish then leaves the header as first written.
    return lseek(fd, 0, SEEK_CUR);
}

}  // namespace

WavStream::WavStream(int fd, std::string name, int32_t channels, int32_t sample_rate, int64_t expected_frames,
                     uint64_t riff_size_limit)
    : m_fd(fd), m_name(std::move(name)), m_channels(channels), m_sample_rate(sample_rate),
      m_container(kRiffHeader - 8 + DataBytes(channels, expected_frames) > riff_size_limit ? WavContainer::Rf64
                                                                                           : WavContainer::Riff),
      m_expected_frames(expected_frames), m_header_offset(RewritableOffset(fd)) {
    const HeaderBytes header = Header(m_container, m_channels, m_sample_rate, m_expected_frames);
    if (!WriteAll(m_fd, header.bytes, header.size))
        throw std::runtime_error("cannot write " + m_name + ": " + std::strerror(errno));
}

void WavStream::Write(const float* interleaved, int64_t frames) {
    static_assert(sizeof(float) == kBytesPerSample, "WAV samples are 32-bit floats");
    if (!WriteAll(m_fd, interleaved, DataBytes(m_channels, frames)))
        throw std::runtime_error("cannot write " + m_name + ": " + std::strerror(errno));
    // Advanced only after the whole block was written. It is a plain load and store because
    // compound assignment to a volatile is deprecated from C++20.
    m_frames_written = m_frames_written + frames;
}

bool WavStream::Finish() const {
    // One read of the volatile, so the check and the header use the same count.
    const int64_t frames = m_frames_written;
    if (frames == m_expected_frames) return true;
    if (m_header_offset < 0) return false;
    const HeaderBytes header = Header(m_container, m_channels, m_sample_rate, frames);
    // pwrite leaves the descriptor's position as it was. For example, expected 48000 and written
    // 12000 in stereo gives data 96000 and a RIFF size of 96050.
    return pwrite(m_fd, header.bytes, header.size, m_header_offset) == static_cast<ssize_t>(header.size);
}

}  // namespace tbtool
