// The WAV reader on files written by sox and on files crafted byte by byte.
#include "WavBuilder.h"
#include "host/loading/ModuleLibrary.h"
#include "reelix/WavFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

using namespace wavbuild;

namespace {

// Writes the bytes to scratch/<name>.wav beside the executable, creating the folder if needed. The
// ofstream is a temporary, so it is flushed and closed at the end of its statement, before the
// returned path is handed to WavFile::open.
std::string Scratch(const std::string& name, const Bytes& bytes) {
    const std::string dir = tbhost::ExecutableDirectory() + "scratch/";
    std::filesystem::create_directories(dir);
    const std::string path = dir + name + ".wav";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string TestData(const std::string& name) {
    return tbhost::ExecutableDirectory() + "testdata/" + name;
}

// Reads a headerless file of little-endian 16-bit samples; the i + 1 < size condition drops a
// trailing odd byte.
std::vector<int16_t> RawSamples(const std::string& name) {
    std::ifstream in(TestData(name), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    return samples;
}

// Eight samples, which are 16 data bytes: eight mono frames or four stereo frames. They cover
// zero, both unit steps and both extremes.
const std::vector<int16_t> kPcm = {0, 1, -1, 32767, -32768, 1000, -1000, 12345};

float Decoded(int16_t s) {
    return static_cast<float>(s) / 32768.0f;
}

struct Frames {
    std::vector<float> left, right;
};

// Reads everything from frame `from` on, in runs of `run` frames, checking
// that no read writes past the frames it reports.
Frames ReadAll(WavFile& wav, int32_t from = 0, int32_t run = 1023) {
    Frames all;
    wav.seek_frame(from);
    // Eight guard slots past the run are filled with 99.0, a value no decoded sample can take,
    // since decoded values lie in [-1, 1).
    std::vector<float> left(run + 8, 99.0f), right(run + 8, 99.0f);
    for (;;) {
        const int32_t n = wav.read_frames(left.data(), right.data(), run);
        EXPECT_LE(n, run);
        // While both guards are untouched the expression is 99 + 99 - 99 = 99, so any write past
        // the requested run shows up here.
        for (int32_t k = run; k < run + 8; ++k) EXPECT_EQ(99.0f, left[k] + right[k] - 99.0f) << "wrote past n";
        // A read of zero ends the loop, so the reader must return 0 at the end of the data rather
        // than a negative count or stale frames.
        if (n <= 0) return all;
        all.left.insert(all.left.end(), left.begin(), left.begin() + n);
        all.right.insert(all.right.end(), right.begin(), right.begin() + n);
    }
}

}  // namespace

TEST(WavFile, OpenResultsOfCraftedFiles) {
    struct Case {
        const char* name;
        Bytes bytes;
        WavOpenResult result;
    };
    // The expected results group as follows. wav_not_riff_wave covers a failed outer header
    // (empty, cut to 11 bytes, RIFX, AVI). wav_bad_layout covers a chunk order with no usable
    // fmt-then-data, including an empty chunk ahead of fmt. wav_bad_format covers any format chunk
    // the reader refuses, even a later one. format18 and an empty chunk after data must still
    // open.
    const Case cases[] = {
        {"empty", Bytes(), wav_not_riff_wave},
        {"eleven_bytes", Prefix(Riff({Format(1, 44100), Data(kPcm)}), 11), wav_not_riff_wave},
        {"rifx", Riff({Format(1, 44100), Data(kPcm)}, "RIFX"), wav_not_riff_wave},
        {"avi", Riff({Format(1, 44100), Data(kPcm)}, "RIFF", "AVI "), wav_not_riff_wave},
        {"data_first", Riff({Data(kPcm), Format(1, 44100)}), wav_bad_layout},
        {"no_data", Riff({Format(1, 44100)}), wav_bad_layout},
        {"nothing", Riff({}), wav_bad_layout},
        {"u8", Riff({Format(1, 44100, 8), Data(kPcm)}), wav_bad_format},
        {"s24", Riff({Format(1, 44100, 24), Data(kPcm)}), wav_bad_format},
        {"float", Riff({Format(1, 44100, 32, 3), Data(kPcm)}), wav_bad_format},
        {"extensible", Riff({Format(2, 44100, 16, 0xFFFE, -1, 24), Data(kPcm)}), wav_bad_format},
        {"three_channels", Riff({Format(3, 44100), Data(kPcm)}), wav_bad_format},
        {"zero_channels", Riff({Format(0, 44100), Data(kPcm)}), wav_bad_format},
        {"format18", Riff({Format(1, 44100, 16, 1, -1, 2), Data(kPcm)}), wav_ok},
        {"align0", Riff({Format(2, 44100, 16, 1, 0), Data(kPcm)}), wav_bad_format},
        {"align1", Riff({Format(1, 44100, 16, 1, 1), Data(kPcm)}), wav_bad_format},
        {"align1000", Riff({Format(2, 44100, 16, 1, 1000), Data(kPcm)}), wav_bad_format},
        {"short_format",
         Riff({Chunk{"fmt ", Prefix(FormatBody(1, 44100), 14)}, Data(kPcm)}),
         wav_bad_format},
        {"later_bad_format", Riff({Format(1, 44100), Format(1, 44100, 8), Data(kPcm)}), wav_bad_format},
        {"zero_size_chunk_first", Riff({Chunk{"junk", Bytes()}, Format(1, 44100), Data(kPcm)}), wav_bad_layout},
        {"zero_size_after_data", Riff({Format(1, 44100), Data(kPcm), Chunk{"junk", Bytes()}}), wav_ok},
    };
    for (const Case& c : cases) {
        WavFile wav;
        EXPECT_EQ(c.result, wav.open(Scratch(c.name, c.bytes).c_str())) << c.name;
    }
    // A path that does not exist must report wav_cannot_open. Reading from an object that never
    // opened must then return 0 frames.
    WavFile missing;
    EXPECT_EQ(wav_cannot_open, missing.open((tbhost::ExecutableDirectory() + "scratch/no such file.wav").c_str()));
    float l[4], r[4];
    EXPECT_EQ(0, missing.read_frames(l, r, 4));
}

TEST(WavFile, ReadsMonoIntoBothChannelsAndStereoLeftFirst) {
    WavFile mono;
    // Eight mono samples give eight frames, and each sample is delivered to both the left and the
    // right output.
    ASSERT_EQ(wav_ok, mono.open(Scratch("mono", Riff({Format(1, 44100), Data(kPcm)})).c_str()));
    EXPECT_EQ(44100u, mono.Header().sample_rate);
    EXPECT_EQ(8, mono.count_frames());
    const Frames m = ReadAll(mono);
    ASSERT_EQ(8u, m.left.size());
    for (size_t j = 0; j < 8; ++j) {
        EXPECT_EQ(Decoded(kPcm[j]), m.left[j]);
        EXPECT_EQ(Decoded(kPcm[j]), m.right[j]);
    }
    EXPECT_EQ(-1.0f, m.left[4]);
    EXPECT_EQ(0.999969482421875f, m.left[3]);

    WavFile stereo;
    ASSERT_EQ(wav_ok, stereo.open(Scratch("stereo", Riff({Format(2, 48000), Data(kPcm)})).c_str()));
    EXPECT_EQ(4, stereo.count_frames());
    // Four stereo frames read from frame 1 in runs of 2 give reads of 2, 1, then 0, so three
    // frames in all. Result frame j is file frame j + 1, whose left sample is kPcm[2j + 2] and
    // whose right sample is kPcm[2j + 3].
    const Frames s = ReadAll(stereo, 1, 2);
    ASSERT_EQ(3u, s.left.size());
    for (size_t j = 0; j < 3; ++j) {
        EXPECT_EQ(Decoded(kPcm[2 * j + 2]), s.left[j]);
        EXPECT_EQ(Decoded(kPcm[2 * j + 3]), s.right[j]);
    }
}

TEST(WavFile, SkipsOtherChunksAndTheirPadBytes) {
    // The bodies of 15 bytes (list), 3 bytes ("odd ") and 9 bytes (tail) have odd sizes. RIFF
    // aligns each chunk to an even offset, so skipping them tests the pad byte after each.
    const Chunk list{"LIST", Bytes{'I', 'N', 'F', 'O', 'I', 'C', 'M', 'T', 3, 0, 0, 0, 'a', 'b', 'c'}};
    const Chunk sampler{"smpl", Bytes(36, 7)};
    const Chunk tail{"tail", Bytes(9, 0x55)};
    const Bytes files[] = {
        Riff({Format(1, 44100), list, Chunk{"odd ", Bytes(3, 9)}, Data(kPcm), tail}),
        Riff({Format(1, 44100), sampler, list, Data(kPcm), tail}),
        Riff({Format(1, 44100), Data(kPcm), sampler, tail}),
        Riff({list, Format(1, 44100, 16, 1, -1, 2), Data(kPcm)}),
    };
    // Gives each scratch file its own name and tags any failure with its file's index.
    int n = 0;
    for (const Bytes& file : files) {
        WavFile wav;
        ASSERT_EQ(wav_ok, wav.open(Scratch("chunks" + std::to_string(n), file).c_str())) << n;
        const Frames f = ReadAll(wav);
        ASSERT_EQ(kPcm.size(), f.left.size()) << n;
        for (size_t j = 0; j < kPcm.size(); ++j) EXPECT_EQ(Decoded(kPcm[j]), f.left[j]) << n;
        ++n;
    }
}

TEST(WavFile, AnOddStereoDataChunkNeverDeliversItsLastByte) {
    Chunk data = Data(std::vector<int16_t>(2000, 0x1234));
    // The 4001st byte is not a whole 4-byte stereo frame. The tail chunk of 0x7F bytes follows, so
    // a reader that decoded that byte, or read past it, would yield a value other than
    // Decoded(0x1234).
    data.body.push_back(0x7F);  // 4001 bytes
    WavFile wav;
    ASSERT_EQ(wav_ok, wav.open(Scratch("odd4001", Riff({Format(2, 44100), data, Chunk{"tail", Bytes(64, 0x7F)}})).c_str()));
    EXPECT_EQ(1000, wav.count_frames());
    // Runs of 333 read 333, 333, 333, 1 and then 0, which ends exactly at the 1000th frame.
    const Frames f = ReadAll(wav, 0, 333);
    ASSERT_EQ(1000u, f.left.size());
    for (float v : f.left) EXPECT_EQ(Decoded(0x1234), v);
}

TEST(WavFile, ADataChunkLongerThanTheFileEndsWhereTheFileEnds) {
    Chunk data = Data(kPcm);
    // The chunk claims 100000 bytes but carries only 16. count_frames follows the declared size
    // (100000 / 4 = 25000), while reads stop at the four frames actually present.
    data.declared = 100000;
    WavFile wav;
    ASSERT_EQ(wav_ok, wav.open(Scratch("long_data", Riff({Format(2, 44100), data})).c_str()));
    EXPECT_EQ(25000, wav.count_frames());
    const Frames f = ReadAll(wav, 2, 1023);
    EXPECT_EQ(2u, f.left.size());
    float l[4], r[4];
    // Frame 24000 is inside the declared count but beyond the file, so nothing can be read from
    // it.
    wav.seek_frame(24000);
    EXPECT_EQ(0, wav.read_frames(l, r, 4));
}

TEST(WavFile, HugeDeclaredSizesStayInsideTheFile) {
    // Both sizes divide by 4 to 0x1FFFFFFF frames. Frames above that point, times 4 bytes, no
    // longer fit in an int32_t byte offset.
    for (uint32_t declared : {0x7FFFFFFEu, 0x7FFFFFFFu}) {
        Chunk data = Data(kPcm);
        data.declared = declared;
        WavFile wav;
        ASSERT_EQ(wav_ok, wav.open(Scratch("huge", Riff({Format(2, 44100), data})).c_str()));
        EXPECT_EQ(static_cast<int32_t>(declared / 4), wav.count_frames());
        // The seek targets include 0, a frame inside the real data, large frames up to the last
        // declared one, INT32_MAX and two negatives.
        for (int32_t frame : {0, 3, 1 << 20, 0x1FFFFFFF, wav.count_frames() - 1, INT32_MAX, -1, INT32_MIN}) {
            float l[1024], r[1024];
            wav.seek_frame(frame);
            const int32_t n = wav.read_frames(l, r, 1023);
            // Only frames 0 to 3 hold data, so frame f can yield at most 4 - f frames: frame 3
            // yields at most 1. Every other target, negatives included, must yield 0.
            EXPECT_LE(n, frame == 0 ? 4 : frame < 4 && frame > 0 ? 4 - frame : 0) << frame;
            EXPECT_GE(n, 0);
        }
    }
}

TEST(WavFile, SoxFilesDecodeToTheirSamplesOver32768) {
    const struct {
        const char* name;
        int channels;
        uint32_t rate;
    } files[] = {
        {"noise_mono_44100", 1, 44100},
        {"noise_stereo_48000", 2, 48000},
        {"tone_mono_48000", 1, 48000},
        {"tone_stereo_44100", 2, 44100},
    };
    for (const auto& file : files) {
        WavFile wav;
        // Each sox-written file is checked against a .raw file of the same name, which holds the
        // same samples with no header.
        ASSERT_EQ(wav_ok, wav.open(TestData(std::string(file.name) + ".wav").c_str())) << file.name;
        EXPECT_EQ(file.rate, wav.Header().sample_rate);
        const std::vector<int16_t> raw = RawSamples(std::string(file.name) + ".raw");
        // Frames are the raw sample count divided by the channel count: a stereo file of 2N
        // samples has N frames.
        ASSERT_EQ(static_cast<int32_t>(raw.size()) / file.channels, wav.count_frames());
        const Frames f = ReadAll(wav);
        ASSERT_EQ(raw.size() / file.channels, f.left.size());
        for (size_t j = 0; j < f.left.size(); ++j) {
            ASSERT_EQ(Decoded(raw[j * file.channels]), f.left[j]) << file.name << " frame " << j;
            // For mono, j * 1 + 1 - 1 = j, so both outputs are compared with the same raw sample.
            // For stereo the right output is compared with raw[2j + 1].
            ASSERT_EQ(Decoded(raw[j * file.channels + file.channels - 1]), f.right[j]) << file.name << " frame " << j;
        }
    }
}

TEST(WavFile, SoxFilesOfOtherFormatsAreRefused) {
    for (const char* name : {"u8.wav", "s24.wav", "float32.wav", "three_channels.wav"}) {
        WavFile wav;
        // Files written by sox in the refused formats must give the same wav_bad_format as the
        // crafted cases.
        EXPECT_EQ(wav_bad_format, wav.open(TestData(name).c_str())) << name;
    }
}
