// WAV files a check writes for itself into a directory of its own, removed
// again when the object goes: a short tone, the same tone with its data
// chunk ending early, and the path of a file that does not exist.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

class ScratchWavFiles {
public:
    struct File {
        std::string what;  // "a short WAV", ...
        std::string path;
        bool playable;  // holds sound a player should play
    };

    // The directory's name carries the process and the seed, so that checks
    // running side by side do not meet.
    explicit ScratchWavFiles(uint32_t seed);
    ~ScratchWavFiles();
    ScratchWavFiles(const ScratchWavFiles&) = delete;
    ScratchWavFiles& operator=(const ScratchWavFiles&) = delete;

    const std::vector<File>& All() const { return m_files; }

private:
    std::string m_directory;
    std::vector<File> m_files;
};

}  // namespace tbhost
