// Builds RIFF/WAVE files byte by byte, for tests and fuzzing seeds that need
// files no encoder would write.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace wavbuild {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    std::string id;        // four characters
    Bytes body;
    int64_t declared = -1;  // the size written in the header; the body's size when negative
};

void PutLe16(Bytes& out, uint32_t value);
void PutLe32(Bytes& out, uint32_t value);

// A format chunk body. block_align < 0: channels × bits / 8. extra: bytes
// appended after the 16 standard ones.
Bytes FormatBody(int channels, int rate, int bits = 16, int tag = 1, int block_align = -1, int extra = 0);
Chunk Format(int channels, int rate, int bits = 16, int tag = 1, int block_align = -1, int extra = 0);
Chunk Data(const std::vector<int16_t>& samples);
// The first `count` bytes.
Bytes Prefix(const Bytes& bytes, size_t count);
// "RIFF", size, form type, then the chunks, each padded to an even size.
Bytes Riff(const std::vector<Chunk>& chunks, const char* riff = "RIFF", const char* form = "WAVE");

// The crafted files of the reader's tests, by name, for the fuzzer's seeds.
std::vector<std::pair<std::string, Bytes>> CraftedFiles();

}  // namespace wavbuild
