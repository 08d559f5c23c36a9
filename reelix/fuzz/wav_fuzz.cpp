// libFuzzer target: any bytes as a WAV file, opened and read from many
// positions. A read must never report more frames than asked for, nor write
// past them.
#include "reelix/WavFile.h"
#include "reelix/fuzz/ScratchPath.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int32_t kRun = 1023;
const int32_t kGuard = 16;
const float kCanary = 12345.0f;

const std::string& FilePath() {
    static const std::string path = ScratchPath("wav_fuzz");
    return path;
}

void ReadAt(WavFile& wav, int32_t frame) {
    static float left[kRun + kGuard], right[kRun + kGuard];
    for (int32_t i = 0; i < kRun + kGuard; ++i) left[i] = right[i] = kCanary;
    wav.seek_frame(frame);
    const int32_t n = wav.read_frames(left, right, kRun);
    if (n < 0 || n > kRun) std::abort();
    for (int32_t i = kRun; i < kRun + kGuard; ++i)
        if (left[i] != kCanary || right[i] != kCanary) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(FilePath().c_str(), "wb");
    if (file == nullptr) return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);
    WavFile wav;
    if (wav.open(FilePath().c_str()) != wav_ok) return 0;
    const int32_t frames = wav.count_frames();
    const int32_t positions[] = {0, 1, frames / 2, frames - 1, frames, frames + 1, -1, INT32_MAX, INT32_MIN};
    for (int32_t frame : positions) ReadAt(wav, frame);
    // Continuous reading from the start, as a player going forward.
    wav.seek_frame(0);
    float left[kRun], right[kRun];
    for (int i = 0; i < 64 && wav.read_frames(left, right, kRun) > 0; ++i) {
    }
    return 0;
}
