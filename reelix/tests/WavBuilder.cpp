/*
 * Builds RIFF/WAVE files in memory. PutLe16 and PutLe32 write little-endian fields, FormatBody and
 * Data make chunk bodies, Prefix cuts bytes short, and Riff lays out the chunks before writing the
 * outer size. CraftedFiles combines them into named files with unusual chunk orders, odd sizes,
 * missing or cut chunks and overlong declared sizes.
 */
#include "WavBuilder.h"

#include <algorithm>

namespace wavbuild {

// Low byte first; the casts drop any bits above 16.
void PutLe16(Bytes& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

// Two 16-bit halves, low half first, so 0x12345678 becomes 78 56 34 12.
void PutLe32(Bytes& out, uint32_t value) {
    PutLe16(out, value & 0xFFFF);
    PutLe16(out, value >> 16);
}

Bytes FormatBody(int channels, int rate, int bits, int tag, int block_align, int extra) {
    const int align = block_align >= 0 ? block_align : channels * bits / 8;
    Bytes body;
    PutLe16(body, static_cast<uint32_t>(tag));
    PutLe16(body, static_cast<uint32_t>(channels));
    PutLe32(body, static_cast<uint32_t>(rate));
    // Byte rate is rate × block align, e.g. 44100 × 4 = 176400 for 16-bit stereo.
    PutLe32(body, static_cast<uint32_t>(rate * align));
    PutLe16(body, static_cast<uint32_t>(align));
    PutLe16(body, static_cast<uint32_t>(bits));
    body.insert(body.end(), static_cast<size_t>(extra), 0);
    return body;
}

Chunk Format(int channels, int rate, int bits, int tag, int block_align, int extra) {
    return Chunk{"fmt ", FormatBody(channels, rate, bits, tag, block_align, extra)};
}

Chunk Data(const std::vector<int16_t>& samples) {
    Bytes body;
    for (int16_t s : samples) PutLe16(body, static_cast<uint16_t>(s));
    return Chunk{"data", body};
}

Bytes Prefix(const Bytes& bytes, size_t count) {
    // A count beyond the size is clamped, so the whole buffer is copied.
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(count, bytes.size())));
}

Bytes Riff(const std::vector<Chunk>& chunks, const char* riff, const char* form) {
    Bytes content(form, form + 4);
    for (const Chunk& c : chunks) {
        content.insert(content.end(), c.id.begin(), c.id.end());
        // A declared size replaces the real one, so a header can claim bytes the body lacks.
        PutLe32(content, static_cast<uint32_t>(c.declared >= 0 ? c.declared : static_cast<int64_t>(c.body.size())));
        content.insert(content.end(), c.body.begin(), c.body.end());
        // The pad byte is not counted in the chunk's size field, only in the RIFF size.
        if (c.body.size() % 2 != 0) content.push_back(0);
    }
    Bytes file(riff, riff + 4);
    PutLe32(file, static_cast<uint32_t>(content.size()));
    file.insert(file.end(), content.begin(), content.end());
    return file;
}

std::vector<std::pair<std::string, Bytes>> CraftedFiles() {
    const std::vector<int16_t> pcm = {0, 1, -1, 32767, -32768, 1000, -1000, 12345};
    // The 15-byte body has an odd size, so Riff pads it.
    const Chunk list{"LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 3, 0, 0, 0, 'a', 'b', 'c'}};
    const Chunk sampler{"smpl", Bytes(60, 7)};
    Chunk long_data = Data(pcm);
    // The body holds only 16 bytes, far fewer than declared.
    long_data.declared = 100000;
    return {
        {"mono", Riff({Format(1, 44100), Data(pcm)})},
        {"stereo", Riff({Format(2, 48000), Data(pcm)})},
        {"format18", Riff({Format(1, 44100, 16, 1, -1, 2), Data(pcm)})},
        {"list_odd", Riff({Format(2, 44100), list, Data(pcm), Chunk{"junk", Bytes(3, 9)}})},
        {"sampler_before", Riff({Format(1, 22050), sampler, Data(pcm), Chunk{"tail", Bytes(8, 5)}})},
        {"sampler_after", Riff({Format(1, 22050), Data(pcm), sampler})},
        {"data_first", Riff({Data(pcm), Format(1, 44100)})},
        {"no_data", Riff({Format(1, 44100)})},
        {"long_data", Riff({Format(2, 44100), long_data})},
        {"extensible", Riff({Format(2, 44100, 16, 0xFFFE, -1, 24), Data(pcm)})},
        {"short_format", Riff({Chunk{"fmt ", Prefix(FormatBody(1, 44100), 14)}, Data(pcm)})},
    };
}

}  // namespace wavbuild
