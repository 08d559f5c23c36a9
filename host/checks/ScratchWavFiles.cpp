#include "host/checks/ScratchWavFiles.h"

#include "reelix/tests/WavBuilder.h"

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

// A quarter second of a 440 Hz tone at half scale, 48 kHz mono.
std::vector<int16_t> Tone() {
    std::vector<int16_t> samples(12000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(16384.0 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / 48000.0));
    return samples;
}

void Write(const std::string& path, const wavbuild::Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write the scratch file " + path);
}

}  // namespace

ScratchWavFiles::ScratchWavFiles(uint32_t seed) {
    const std::filesystem::path directory = std::filesystem::temp_directory_path() /
                                            ("tbhost-" + std::to_string(TB_GETPID()) + "-" + std::to_string(seed));
    std::filesystem::create_directories(directory);
    m_directory = directory.string();
    const wavbuild::Chunk format = wavbuild::Format(1, 48000);
    wavbuild::Chunk data = wavbuild::Data(Tone());
    m_files.push_back({"a short WAV", (directory / "short.wav").string(), true});
    Write(m_files.back().path, wavbuild::Riff({format, data}));
    data.declared = static_cast<int64_t>(data.body.size()) * 4;
    m_files.push_back({"a WAV whose data chunk ends early", (directory / "truncated.wav").string(), false});
    Write(m_files.back().path, wavbuild::Riff({format, data}));
    m_files.push_back({"a missing file", (directory / "missing.wav").string(), false});
}

ScratchWavFiles::~ScratchWavFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(m_directory, ignored);
}

}  // namespace tbhost
