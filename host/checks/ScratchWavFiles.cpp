/*
 * Writes the files of ScratchWavFiles into a directory under the system temporary directory, named
 * after the process and the seed. It holds a short tone, the same tone under a header that
 * declares four times its samples, and a path where nothing is written. The destructor removes the
 * directory with all it holds.
 */
#include "host/checks/ScratchWavFiles.h"

#include "host/checks/PcmWav.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#if defined(_WIN32)
#include <process.h>
#define TB_GETPID _getpid
#else
#include <unistd.h>
#define TB_GETPID getpid
#endif

namespace tbhost {

namespace {

// A quarter second of a 440 Hz tone at half scale, 48 kHz mono, in a file
// whose data chunk declares `declared_share` times the samples it holds.
std::string ToneWav(uint32_t declared_share) {
    // 12000 frames at 48000 Hz make a quarter second; with one 16-bit channel each frame is 2
    // bytes.
    const uint32_t frames = 12000;
    std::string bytes = PcmWavHeader(1, 48000, frames * 2, frames * 2 * declared_share);
    for (uint32_t i = 0; i < frames; ++i) {
        // 16384 is half of the 16-bit full scale of 32768, so samples stay within ±16384.
        const int16_t sample = static_cast<int16_t>(16384.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 48000.0));
        PutLittleEndian(bytes, static_cast<uint16_t>(sample), 2);
    }
    return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The stream is tested after the write, so a failure to open the file and a failure to write
    // it both throw.
    if (!out) throw std::runtime_error("cannot write the scratch file " + path);
}

}  // namespace

ScratchWavFiles::ScratchWavFiles(uint32_t seed) {
    const std::filesystem::path directory =
        std::filesystem::temp_directory_path() / ("tbhost-" + std::to_string(TB_GETPID()) + "-" + std::to_string(seed));
    std::filesystem::create_directories(directory);
    m_directory = directory.string();
    m_files.push_back({"a short WAV", (directory / "short.wav").string(), true});
    Write(m_files.back().path, ToneWav(1));
    m_files.push_back({"a WAV whose data chunk ends early", (directory / "truncated.wav").string(), false});
    Write(m_files.back().path, ToneWav(4));
    // Only the path is recorded; no file is written there.
    m_files.push_back({"a missing file", (directory / "missing.wav").string(), false});
}

ScratchWavFiles::~ScratchWavFiles() {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(m_directory, ignored);
}

}  // namespace tbhost
