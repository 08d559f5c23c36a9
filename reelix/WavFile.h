// One 16-bit PCM WAV file (one or two channels) while it is loaded: the
// chunk walk at open, and runs of frames from any frame index converted to
// floats in two channel arrays. A WAV file is untrusted input: whatever its
// headers claim, no read delivers bytes outside its data chunk or more frames
// than asked for.
#pragma once

#include "ByteFile.h"

#include <stdint.h>

enum WavOpenResult {
    wav_ok = 0,             // format accepted and the data chunk found
    wav_cannot_open = 1,    // the operating system refused the path
    wav_not_riff_wave = 2,  // the first 12 bytes are not "RIFF", size, "WAVE"
    wav_bad_format = 3,     // not 16-bit PCM with one or two channels, or an inconsistent format chunk
    wav_bad_layout = 4,     // data before format, or the chunks ended before both were found
    wav_read_error = 5      // reading a chunk header failed
};

// The chunk headers as found in the file. Identifiers are the four ASCII
// bytes read as one little-endian word.
struct WavHeader {
    uint32_t riff_id;
    uint32_t riff_size;
    uint32_t form_type;
    uint32_t fmt_id;
    uint32_t fmt_size;
    uint16_t format_tag;
    uint16_t channels;
    uint32_t sample_rate;
    uint32_t byte_rate;
    uint16_t block_align;
    uint16_t bits_per_sample;
    uint32_t smpl_id;
    uint32_t smpl_size;
    uint8_t smpl_body[64];
    uint32_t data_id;
    uint32_t data_size;
};

class WavFile {
public:
    WavFile() = default;
    virtual ~WavFile();
    WavFile(const WavFile&) = delete;
    WavFile& operator=(const WavFile&) = delete;

    // Opens the file and walks its chunks; called once per WavFile. On
    // success the position stands on the first frame.
    WavOpenResult open(const char* path);
    // Whole frames the data chunk declares.
    int32_t count_frames() const;
    // Sets the position to frame f. Does nothing when no file is open.
    void seek_frame(int32_t f);
    // Reads up to n frames from the position into left[0..n) and
    // right[0..n) (a mono file fills both) as sample / 32768. Answers the
    // whole frames delivered: fewer near the end of the data, 0 past it.
    int32_t read_frames(float* left, float* right, int32_t n);

    const WavHeader& Header() const { return header; }

private:
    WavOpenResult walk_chunks();
    WavOpenResult read_format_chunk(uint32_t id, int32_t size);
    bool ensure_convert_buffer(int32_t bytes);

    ByteFile handle;
    WavHeader header = WavHeader();
    uint8_t* convert_buffer = nullptr;
    int32_t convert_bytes = 0;
    int64_t data_start = 0;
    int64_t data_end = 0;
    int32_t state = 2;  // 2: no file open; 0: open for reading
};
