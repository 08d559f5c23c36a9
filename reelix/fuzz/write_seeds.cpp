// Writes the crafted WAV files of the reader's tests into a directory, as
// the fuzzer's seed corpus.
#include "WavBuilder.h"

#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: write_seeds DIRECTORY\n";
        return 2;
    }
    for (const auto& file : wavbuild::CraftedFiles()) {
        std::ofstream out(std::string(argv[1]) + "/" + file.first + ".wav", std::ios::binary);
        out.write(reinterpret_cast<const char*>(file.second.data()), static_cast<std::streamsize>(file.second.size()));
        if (!out) return 1;
    }
    return 0;
}
