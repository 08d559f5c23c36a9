// The WAV file of a render's audio outputs: 32-bit float frames written
// straight to a file descriptor, block by block, behind a header that holds
// the render's length from the start. So a pipe, which cannot seek back,
// still gets a header with the true sizes; a seekable file that ends early
// (an interrupted render) has its header rewritten to what was written.
//
// A RIFF header counts bytes in 32 bits; data that passes that limit goes
// into an RF64 file (the same layout, with 64-bit sizes in a "ds64" chunk),
// chosen when the stream opens.
#pragma once

#include <stdint.h>

#include <string>

namespace tbtool {

// The largest RIFF size field a WAV file can hold.
constexpr uint64_t kRiffSizeLimit = 0xFFFFFFFFull;

enum class WavContainer { Riff, Rf64 };

class WavStream {
public:
    // Writes the header for `expected_frames` frames at the descriptor's
    // position; `name` heads every error. The descriptor stays the
    // caller's. `riff_size_limit` is the largest RIFF size field that stays
    // RIFF (tests make it small). Throws std::runtime_error when the header
    // cannot be written.
    WavStream(int fd, std::string name, int32_t channels, int32_t sample_rate, int64_t expected_frames,
              uint64_t riff_size_limit = kRiffSizeLimit);
    WavStream(const WavStream&) = delete;
    WavStream& operator=(const WavStream&) = delete;

    // `frames` interleaved frames; throws with the system's reason when they
    // cannot all be written (a full disk, a closed pipe).
    void Write(const float* interleaved, int64_t frames);
    // Makes the header tell the frames written, where the descriptor can
    // seek back and they differ from the expected count. Only system calls
    // that a signal handler may make, and no allocation.
    bool Finish() const;

    WavContainer Container() const { return m_container; }
    int64_t FramesWritten() const { return m_frames_written; }

private:
    int m_fd;
    std::string m_name;
    int32_t m_channels;
    int32_t m_sample_rate;
    WavContainer m_container;
    int64_t m_expected_frames;
    int64_t m_header_offset;  // where the header starts; -1 when the descriptor cannot seek
    volatile int64_t m_frames_written = 0;
};

}  // namespace tbtool
