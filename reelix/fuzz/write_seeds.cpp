// Writes the crafted WAV files of the reader's tests into a directory, as
// a fuzzer's seed corpus. With --player each file is framed as the player
// fuzzer reads its input: the file's length (32-bit, little-endian), the
// file, then a script of the same bytes again, which plays it in blocks.
#include "WavBuilder.h"

#include <fstream>
#include <iostream>

namespace {

void PutLength(std::ofstream& out, size_t length) {
    for (int k = 0; k < 4; ++k) out.put(static_cast<char>((length >> (8 * k)) & 0xFF));
}

}  // namespace

int main(int argc, char** argv) {
    const bool player = argc == 3 && std::string(argv[2]) == "--player";
    if (argc != 2 && !player) {
        std::cerr << "usage: write_seeds DIRECTORY [--player]\n";
        return 2;
    }
    for (const auto& file : wavbuild::CraftedFiles()) {
        const char* bytes = reinterpret_cast<const char*>(file.second.data());
        const auto size = static_cast<std::streamsize>(file.second.size());
        std::ofstream out(std::string(argv[1]) + "/" + file.first + ".wav", std::ios::binary);
        if (player) PutLength(out, file.second.size());
        out.write(bytes, size);
        if (player) out.write(bytes, std::min<std::streamsize>(size, 512));
        if (!out) return 1;
    }
    return 0;
}
