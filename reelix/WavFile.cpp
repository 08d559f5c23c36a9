#include "WavFile.h"

#include <new>

namespace {

const int32_t kStateOpen = 0;
const int32_t kPcm = 1;
const int32_t kFormatFieldBytes = 16;
const int32_t kSamplerBodyBytes = 64;
// A read larger than this is cut down: far more than a player asks for,
// and small enough that a frame count never overflows the byte count.
const int32_t kMaxReadBytes = 1 << 24;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint32_t ChunkId(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

const uint32_t kRiff = ChunkId("RIFF");
const uint32_t kWave = ChunkId("WAVE");
const uint32_t kFmt = ChunkId("fmt ");
const uint32_t kData = ChunkId("data");
const uint32_t kSmpl = ChunkId("smpl");

// One 16-bit sample as a float: sample / 32768, exact.
float SampleValue(const uint8_t* bytes) {
    return static_cast<float>(static_cast<int16_t>(Le16(bytes))) * (1.0f / 32768.0f);
}

// Frame by frame into the two channel arrays, in loops of one shape each,
// which the compiler turns into vector code.
void ConvertStereo(const uint8_t* bytes, int32_t frames, float* left, float* right) {
    for (int32_t j = 0; j < frames; ++j) {
        left[j] = SampleValue(bytes + 4 * j);
        right[j] = SampleValue(bytes + 4 * j + 2);
    }
}

// A mono file plays the same samples on both channels.
void ConvertMono(const uint8_t* bytes, int32_t frames, float* left, float* right) {
    for (int32_t j = 0; j < frames; ++j) left[j] = right[j] = SampleValue(bytes + 2 * j);
}

// A chunk body is followed by a pad byte when its size is odd.
int64_t Padded(int32_t size) {
    return static_cast<int64_t>(size) + (size & 1);
}

}  // namespace

WavFile::~WavFile() {
    delete[] convert_buffer;
}

WavOpenResult WavFile::open(const char* path) {
    if (path == nullptr || !handle.Open(path)) return wav_cannot_open;
    state = kStateOpen;
    uint8_t riff[12] = {};
    int32_t got = 0;
    handle.Read(riff, sizeof riff, &got);
    header.riff_id = Le32(riff);
    header.riff_size = Le32(riff + 4);
    header.form_type = Le32(riff + 8);
    if (header.riff_id != kRiff || header.form_type != kWave) return wav_not_riff_wave;
    const WavOpenResult result = walk_chunks();
    handle.SeekTo(data_start);
    return result;
}

// Chunk identifiers and sizes are tested as signed 32-bit values: a chunk
// list ends at a zero or negative one.
WavOpenResult WavFile::walk_chunks() {
    for (;;) {
        const bool have_format = header.fmt_id == kFmt;
        const bool have_data = header.data_id == kData;
        if (have_format && have_data && header.smpl_id == kSmpl) return wav_ok;
        uint8_t chunk[8] = {};
        int32_t got = 0;
        if (!handle.Read(chunk, sizeof chunk, &got)) return wav_read_error;
        const uint32_t id = Le32(chunk);
        const int32_t size = static_cast<int32_t>(Le32(chunk + 4));
        if (got == 0 || static_cast<int32_t>(id) <= 0 || size <= 0) return have_format && have_data ? wav_ok : wav_bad_layout;
        if (id == kFmt) {
            const WavOpenResult format = read_format_chunk(id, size);
            if (format != wav_ok) return format;
        } else if (id == kData) {
            if (!have_format) return wav_bad_layout;
            header.data_id = id;
            header.data_size = static_cast<uint32_t>(size);
            data_start = handle.Position();
            data_end = data_start + size;
            handle.Skip(Padded(size));
        } else if (id == kSmpl) {
            header.smpl_id = id;
            header.smpl_size = static_cast<uint32_t>(size);
            int32_t body = 0;
            handle.Read(header.smpl_body, kSamplerBodyBytes, &body);
            if (have_format && have_data) return wav_ok;
            handle.Skip(Padded(size) - body);
        } else {
            handle.Skip(Padded(size));
        }
    }
}

// Besides the format itself, the chunk must hold all format fields and a
// frame size that matches its channels: anything else would make reads
// deliver more frames than the caller's arrays hold.
WavOpenResult WavFile::read_format_chunk(uint32_t id, int32_t size) {
    header.fmt_id = id;
    header.fmt_size = static_cast<uint32_t>(size);
    uint8_t fields[kFormatFieldBytes] = {};
    int32_t got = 0;
    handle.Read(fields, sizeof fields, &got);
    header.format_tag = Le16(fields);
    header.channels = Le16(fields + 2);
    header.sample_rate = Le32(fields + 4);
    header.byte_rate = Le32(fields + 8);
    header.block_align = Le16(fields + 12);
    header.bits_per_sample = Le16(fields + 14);
    handle.Skip(static_cast<int64_t>(size) - got);
    if (size < kFormatFieldBytes) return wav_bad_format;
    if (header.format_tag != kPcm || (header.channels != 1 && header.channels != 2) || header.bits_per_sample != 16)
        return wav_bad_format;
    if (header.block_align != header.channels * 2) return wav_bad_format;
    return wav_ok;
}

int32_t WavFile::count_frames() const {
    return header.block_align != 0 ? static_cast<int32_t>(header.data_size / header.block_align) : 0;
}

void WavFile::seek_frame(int32_t f) {
    if (state != kStateOpen) return;
    handle.SeekTo(data_start + static_cast<int64_t>(f) * header.block_align);
}

// Reused from read to read, reallocated only when the byte count changes.
bool WavFile::ensure_convert_buffer(int32_t bytes) {
    if (bytes == convert_bytes && convert_buffer != nullptr) return true;
    delete[] convert_buffer;
    convert_buffer = new (std::nothrow) uint8_t[bytes];
    convert_bytes = convert_buffer != nullptr ? bytes : 0;
    return convert_buffer != nullptr;
}

int32_t WavFile::read_frames(float* left, float* right, int32_t n) {
    const int32_t block_align = header.block_align;
    if (state != kStateOpen || block_align == 0 || n <= 0 || left == nullptr || right == nullptr) return 0;
    if (n > kMaxReadBytes / block_align) n = kMaxReadBytes / block_align;
    const int32_t bytes = block_align * n;
    if (!ensure_convert_buffer(bytes)) return 0;
    const int64_t begin = handle.Position();
    if (begin < data_start) return 0;
    int32_t got = 0;
    if (!handle.Read(convert_buffer, bytes, &got)) return 0;
    // Bytes of whatever follows the data chunk are never delivered.
    const int64_t usable = begin + got < data_end ? got : data_end - begin;
    if (usable <= 0) return 0;
    const int32_t frames = static_cast<int32_t>(usable / 2) / header.channels;
    if (header.channels == 2)
        ConvertStereo(convert_buffer, frames, left, right);
    else
        ConvertMono(convert_buffer, frames, left, right);
    return frames;
}
