// The render's WAV writer on small files: RF64 past the RIFF size limit
// (made small here, so that no test writes 4 GiB), headers rewritten to
// what was written when a render stops early, and true sizes on a pipe.
#include "host/tool/output/WavStream.h"
#include "host/tool/tests/ToolRun.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <vector>

namespace {

using tbtool::WavContainer;
using tbtool::WavStream;

// major_format and frames keep their sentinels, 0 and -1, when the file cannot be opened, so the
// comparisons fail instead of matching defaults.
struct ReadBack {
    int major_format = 0;
    int64_t frames = -1;
    std::vector<float> samples;
};

ReadBack Read(const std::string& path) {
    SF_INFO info = SF_INFO();
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(nullptr, file) << path << ": " << sf_strerror(nullptr);
    ReadBack back;
    if (file == nullptr) return back;
    // The type mask keeps the container, WAV or RF64, and drops the sample encoding.
    back.major_format = info.format & SF_FORMAT_TYPEMASK;
    back.frames = info.frames;
    back.samples.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(file, back.samples.data(), info.frames);
    sf_close(file);
    return back;
}

// Dividing by 1000 gives each sample a distinct value, so a misplaced sample shows up in the
// comparison.
std::vector<float> Ramp(size_t count) {
    std::vector<float> ramp(count);
    for (size_t i = 0; i < count; ++i) ramp[i] = static_cast<float>(i) / 1000.0f;
    return ramp;
}

}  // namespace

TEST(WavStream, DataPastTheRiffLimitGoesIntoRf64) {
    // Two channels of 100 frames: 800 bytes of data, 850 in the RIFF size.
    const struct {
        uint64_t limit;
        WavContainer container;
        int major_format;
    } cases[] = {{850, WavContainer::Riff, SF_FORMAT_WAV}, {849, WavContainer::Rf64, SF_FORMAT_RF64}};
    const std::vector<float> samples = Ramp(200);
    // 850 is exactly the RIFF size and stays RIFF; 849 is one byte short and goes to RF64, so the
    // limit is inclusive.
    for (const auto& c : cases) {
        const std::string path = tooltest::Scratch("limit.wav");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_LE(0, fd);
        {
            // 100 frames are declared, and the container is chosen at construction, before any
            // data is written.
            WavStream stream(fd, path, 2, 48000, 100, c.limit);
            EXPECT_EQ(c.container, stream.Container()) << c.limit;
            stream.Write(samples.data(), 60);
            // The 100 frames arrive in two writes. 60 frames at two channels are 120 floats, so
            // the second write starts at float 120 for the other 40 frames, 200 floats in all.
            stream.Write(samples.data() + 120, 40);
            EXPECT_TRUE(stream.Finish());
        }
        close(fd);
        const ReadBack back = Read(path);
        EXPECT_EQ(c.major_format, back.major_format) << c.limit;
        EXPECT_EQ(100, back.frames) << c.limit;
        EXPECT_EQ(samples, back.samples) << c.limit;
    }
}

TEST(WavStream, AStreamThatEndsEarlyTellsWhatWasWritten) {
    // 1000 frames are declared and only 10 written, both under the real limit and under a limit of
    // 100, which the declared size exceeds. Either way, the file reads back as exactly those 10
    // frames, 30 floats at three channels.
    for (const uint64_t limit : {tbtool::kRiffSizeLimit, uint64_t(100)}) {
        const std::string path = tooltest::Scratch("early.wav");
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_LE(0, fd);
        const std::vector<float> samples = Ramp(30);
        WavStream stream(fd, path, 3, 44100, 1000, limit);
        stream.Write(samples.data(), 10);
        EXPECT_TRUE(stream.Finish());
        close(fd);
        const ReadBack back = Read(path);
        EXPECT_EQ(10, back.frames) << limit;
        EXPECT_EQ(samples, back.samples) << limit;
    }
}

TEST(WavStream, APipeGetsTheTrueSizesFromTheStart) {
    int ends[2];
    ASSERT_EQ(0, pipe(ends));
    const std::vector<float> samples = Ramp(64);
    {
        // No limit is passed. The header goes out before any data, so it has to state the 64
        // declared frames, and exactly 64 are written.
        WavStream stream(ends[1], "pipe", 1, 48000, 64);
        stream.Write(samples.data(), 64);
        EXPECT_TRUE(stream.Finish());  // nothing to rewrite
    }
    close(ends[1]);
    std::string bytes;
    char chunk[4096];
    for (ssize_t n; (n = read(ends[0], chunk, sizeof chunk)) > 0;) bytes.append(chunk, static_cast<size_t>(n));
    close(ends[0]);
    const std::string path = tooltest::Scratch("from_pipe.wav");
    // The file is read by path, so the bytes from the pipe are saved to a file first.
    tooltest::WriteBytes(path, bytes);
    const ReadBack back = Read(path);
    EXPECT_EQ(SF_FORMAT_WAV, back.major_format);
    EXPECT_EQ(samples, back.samples);
}

TEST(WavStream, AWriteErrorSaysWhy) {
    const int fd = open("/dev/full", O_WRONLY);
    ASSERT_LE(0, fd);
    try {
        // The constructor writes the header, so the failure shows up here, with the path and the
        // system's error text in the message.
        WavStream stream(fd, "/dev/full", 1, 48000, 10);
        FAIL() << "the header went to /dev/full";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ("cannot write /dev/full: No space left on device", e.what());
    }
    close(fd);
}
