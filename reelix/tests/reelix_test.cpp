// The WAV player through its real factory entries, driven by the host
// stand-in, on files written by sox and decoded independently (sox's raw
// output).
#include "host/testing/CallTrace.h"
#include "reelix/PlayerPins.h"
#include "WavBuilder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <random>

using namespace player;
using tbhost::Call;
using tbhost::CallsOf;
using tbhost::HostedModule;
using tbhost::PinView;

namespace {

std::string TestData(const std::string& name) {
    return tbhost::ExecutableDirectory() + "testdata/" + name;
}

struct Frames {
    std::vector<float> left, right;
    size_t size() const { return left.size(); }
};

// The file's frames as sox decodes them, over 32768.
Frames Decoded(const std::string& name, int channels) {
    std::ifstream in(TestData(name + ".raw"), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Frames frames;
    for (size_t i = 0; i + 2 * channels <= bytes.size(); i += 2 * channels) {
        auto sample = [&](size_t at) {
            return static_cast<float>(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) |
                                                           static_cast<uint8_t>(bytes[at + 1]) << 8)) /
                   32768.0f;
        };
        frames.left.push_back(sample(i));
        frames.right.push_back(sample(i + 2 * (channels - 1)));
    }
    return frames;
}

struct Output {
    std::vector<float> left, right, file_pos;
};

using Signal = std::function<float(int64_t sample)>;

// One player instance with its inputs: constants by default ("End Adj" 10
// volts and "Pitch" 5 volts, the pins' defaults), signals where set.
class Player {
public:
    // `send_defaults`: whether start-up queues the pins' defaults, as a host
    // does; each of those events makes the player send Streaming.
    explicit Player(float host_rate = 44100.0f, int32_t block = 256, bool send_defaults = true) : m_block(block) {
        m_host = tbhost::CreateFactoryModule("reelix");
        m_host->SendDefaultsAtStartup(send_defaults);
        m_host->SetSampleRate(host_rate);
        m_host->SetBlockSize(block);
        m_host->Startup();
        Set(kEndAdj, 1.0f);
        Set(kPitch, 0.5f);
    }

    HostedModule& Host() { return *m_host; }
    void Set(int32_t pin, float value) {
        m_inputs[pin] = [value](int64_t) { return value; };
    }
    void Set(int32_t pin, Signal signal) { m_inputs[pin] = std::move(signal); }

    // Pin events at sample `at` of the run (0: its first sample).
    void Load(const std::string& file, int64_t at = 0) {
        m_host->SetTextFromUtf8(kWaveFileIn, file.empty() ? "" : TestData(file));
        m_host->QueuePinEvent(Stamp(at), kWaveFileIn, Changed, 0);
    }
    void Stream(int32_t pin, int64_t at = 0) { m_host->QueuePinEvent(Stamp(at), pin, Streaming, 0); }
    void Choose(int32_t pin, int16_t value, int64_t at = 0) { m_host->QueuePinEvent(Stamp(at), pin, Changed, value); }

    Output Run(int64_t samples, int32_t offset = 0) {
        Output out;
        for (int64_t done = 0; done < samples;) {
            const int32_t n = static_cast<int32_t>(std::min<int64_t>(m_block, samples - done));
            for (const auto& input : m_inputs)
                for (int32_t j = 0; j < n; ++j) m_host->Buffer(input.first)[offset + j] = input.second(m_done + j);
            m_host->RunBlock(n, offset);
            Append(out.left, kOutputL, offset, n);
            Append(out.right, kOutputR, offset, n);
            Append(out.file_pos, kFilePosOut, offset, n);
            done += n;
            m_done += n;
        }
        return out;
    }

private:
    uint32_t Stamp(int64_t at) const { return m_host->Clock() + static_cast<uint32_t>(at - m_done); }
    void Append(std::vector<float>& to, int32_t pin, int32_t offset, int32_t n) {
        to.insert(to.end(), m_host->Buffer(pin) + offset, m_host->Buffer(pin) + offset + n);
    }

    std::unique_ptr<HostedModule> m_host;
    int32_t m_block;
    int64_t m_done = 0;
    std::map<int32_t, Signal> m_inputs;
};

// A player that plays `file` from the start with an open gate.
std::unique_ptr<Player> Playing(const std::string& file, float host_rate = 44100.0f) {
    auto player = std::make_unique<Player>(host_rate);
    player->Load(file);
    player->Set(kGate, 1.0f);
    player->Stream(kGate);
    return player;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(Reelix, DescribesItselfAndFourteenPins) {
    TBModuleInfo info = TBModuleInfo();
    ASSERT_EQ(1, tbhost::ShelvedGetModuleProperties("reelix")(0, &info));
    EXPECT_STREQ("TZ_Reelix2", info.name);
    EXPECT_STREQ("morvane Reelix2 module ", info.id);
    EXPECT_EQ(2080, info.flags);
    const std::string about = info.about;
    EXPECT_EQ(0u, about.rfind("TZ Reelix V2.0\n", 0));
    EXPECT_NE('\n', about.back());
    for (const char* part : {"\n\n\nSimple WAV file player with gated start and stop, rewind, variable play\n",
                             "\nInputs:\n", "\nOutputs:\n", "\nParameters:\n", "1 volt/octave, 5 volts = normal play.",
                             "Note: This is not a scrub function."})
        EXPECT_NE(std::string::npos, about.find(part)) << part;
    Player player;
    EXPECT_EQ((std::vector<PinView>{
                  {"Gate", DIR_IN, DT_AUDIO, "0", "-", 0, true},
                  {"Rewind", DIR_IN, DT_AUDIO, "0", "-", 0, true},
                  {"Wave File in", DIR_IN, DT_TEXT, "-", "wav", PIN_FLAG_FILE_NAME, true},
                  {"File Pos", DIR_IN, DT_AUDIO, "0", "-", 0, true},
                  {"Start Adj", DIR_IN, DT_AUDIO, "0", "-", 0, true},
                  {"End Adj", DIR_IN, DT_AUDIO, "10", "-", 0, true},
                  {"Pitch", DIR_IN, DT_AUDIO, "5", "-", 0, true},
                  {"Direction", DIR_IN, DT_ENUM, "0", "Fwd,Rev", 0, true},
                  {"Repeat", DIR_IN, DT_ENUM, "0", "Off,On", 0, true},
                  {"Output L", DIR_OUT, DT_AUDIO, "-", "-", 0, true},
                  {"Output R", DIR_OUT, DT_AUDIO, "-", "-", 0, true},
                  {"File Pos", DIR_OUT, DT_AUDIO, "-", "-", 0, true},
                  {"Rewind Mode", DIR_PARAMETER, DT_ENUM, "0", "Full,File Pos", 0, true},
                  {"Gate Mode", DIR_PARAMETER, DT_ENUM, "0", "Off/On,Trigger", 0, true}}),
              tbhost::PinsAsTheHostSeesThem(player.Host()));
    TBPinInfo pin = TBPinInfo();
    EXPECT_EQ(0, player.Host().Dispatch(DISPATCH_DESCRIBE_PIN, 14, 0, &pin));
}

TEST(Reelix, PlaysTheFileTrailingByOneFrame) {
    const struct {
        const char* file;
        int channels;
        float host_rate;
    } cases[] = {{"noise_mono_44100", 1, 44100.0f}, {"noise_stereo_48000", 2, 48000.0f}};
    for (const auto& c : cases) {
        const Frames frames = Decoded(c.file, c.channels);
        auto player = Playing(std::string(c.file) + ".wav", c.host_rate);
        const Output out = player->Run(4000);
        EXPECT_EQ(0.0f, out.left[0]);
        EXPECT_EQ(0.0f, out.right[0]);
        for (size_t k = 1; k < out.left.size(); ++k) {
            ASSERT_EQ(frames.left[k - 1], out.left[k]) << c.file << " sample " << k;
            ASSERT_EQ(frames.right[k - 1], out.right[k]) << c.file << " sample " << k;
        }
    }
}

TEST(Reelix, PitchSetsTheStepPerSample) {
    const struct {
        const char* file;
        float host_rate;
        float pitch;  // volts / 10
        double step;  // frames per sample
    } cases[] = {
        {"tone_mono_48000.wav", 48000.0f, 0.5f, 1.0},
        {"tone_mono_48000.wav", 48000.0f, 0.6f, 2.0},
        {"tone_mono_48000.wav", 48000.0f, 0.4f, 0.5},
        {"tone_mono_48000.wav", 48000.0f, -1.0f, 1.0 / 32768.0},
        {"tone_stereo_44100.wav", 48000.0f, 0.5f, 0.91875},
        {"tone_stereo_44100.wav", 44100.0f, 0.5f, 1.0},
    };
    for (const auto& c : cases) {
        auto player = Playing(c.file, c.host_rate);
        player->Set(kPitch, c.pitch);
        const Output out = player->Run(2000);
        const double span = c.file[5] == 'm' ? 23999.0 : 22049.0;
        // Between table points 10/256 volt apart the speed is interpolated
        // linearly, within 1e-4 of the exact power of two.
        for (size_t k = 0; k < out.file_pos.size(); k += 97)
            ASSERT_NEAR((k + 1) * c.step / span, out.file_pos[k], 2e-4 * (k + 1) * c.step / span)
                << c.file << " pitch " << c.pitch << " sample " << k;
    }
}

TEST(Reelix, APitchOutsideTheTableKeepsTheSpeed) {
    for (float wild : {1.0f, 1.5f, 1e30f, -1e30f, kNaN, kInf, -kInf}) {
        auto player = Playing("tone_mono_48000.wav", 48000.0f);
        player->Set(kPitch, [wild](int64_t k) { return k < 100 ? 0.6f : wild; });
        const Output out = player->Run(600);
        const double step = out.file_pos[99] / 100.0;
        for (size_t k = 100; k < out.file_pos.size(); k += 50)
            ASSERT_NEAR((k + 1) * step, out.file_pos[k], 1e-5 * (k + 1) * step) << "pitch " << wild << " sample " << k;
    }
}

// (Pitch + 1) × 256 rounds to a float before the table index and the range
// test: just below 10 volts it rounds to 512, outside the table, so the
// speed stays. Code that kept the unrounded product (x87 excess precision)
// would play the table's last point, 32 times normal speed.
TEST(Reelix, JustBelowTenVoltsTheSpeedStays) {
    auto player = Playing("long_noise_mono_48000.wav", 48000.0f);
    player->Set(kPitch, [](int64_t k) { return k < 100 ? 0.5f : 0.99999994f; });
    const Output out = player->Run(1000);
    const double span = 150.0 * 48000.0 - 1.0;
    for (size_t k = 0; k < out.file_pos.size(); k += 37)
        ASSERT_NEAR((k + 1) / span, out.file_pos[k], 1e-6 * (k + 1) / span) << "sample " << k;
}

// Positions at ordinary pitches are exact to the bit in every build (64-bit,
// 32-bit, Win32): each build computes in float and double as written, with
// no excess precision. The expected values are the output of the 64-bit
// release build; the sliding pitch takes a new table interpolation at every
// sample.
TEST(Reelix, PositionsAtOrdinaryPitchesAreTheSameInEveryBuild) {
    const struct {
        const char* name;
        Signal pitch;  // volts / 10
        float file_pos[3];  // "File Pos" after 1000, 4000 and 8000 samples
    } cases[] = {
        {"7.777 V", [](int64_t) { return 0.7777f; }, {0x1.0fa236p-10f, 0x1.0fa236p-8f, 0x1.0fa236p-7f}},
        {"-0.5 V", [](int64_t) { return -0.05f; }, {0x1.c05fd2p-19f, 0x1.c05fd2p-17f, 0x1.c05fd2p-16f}},
        {"3 V to 7 V", [](int64_t k) { return 0.3f + 0.4f * static_cast<float>(k) / 8000.0f; },
         {0x1.7adc7ep-15f, 0x1.56fe9cp-12f, 0x1.acbe4p-10f}},
    };
    for (const auto& c : cases) {
        auto player = Playing("long_noise_mono_48000.wav", 44100.0f);
        player->Set(kPitch, c.pitch);
        const Output out = player->Run(8000);
        const size_t at[] = {999, 3999, 7999};
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.file_pos[i], out.file_pos[at[i]])
                << std::hexfloat << c.name << ", sample " << at[i] << ": " << out.file_pos[at[i]];
    }
}

TEST(Reelix, ReverseAfterRewindPlaysBackwardWithoutLag) {
    const struct {
        const char* file;
        int64_t samples;
    } cases[] = {{"tone_stereo_44100", 3000}, {"long_noise_stereo_44100", 60000}};
    for (const auto& c : cases) {
        const Frames frames = Decoded(c.file, 2);
        auto player = Playing(std::string(c.file) + ".wav");
        player->Choose(kDirection, kReverse);
        player->Set(kRewind, [](int64_t k) { return k == 0 ? 1.0f : 0.0f; });
        const Output out = player->Run(c.samples);
        const size_t last = frames.size() - 1;
        for (size_t k = 0; k < out.left.size(); ++k) {
            ASSERT_EQ(frames.left[last - k], out.left[k]) << c.file << " sample " << k;
            ASSERT_EQ(frames.right[last - k], out.right[k]) << c.file << " sample " << k;
        }
    }
}

TEST(Reelix, FarIntoALongFileTheFramesStayExact) {
    const Frames frames = Decoded("long_noise_mono_48000", 1);
    auto player = Playing("long_noise_mono_48000.wav", 48000.0f);
    player->Set(kFilePosIn, 0.75f);  // a change at the first sample: silent, and the position moves there
    const Output out = player->Run(120000);
    const double start = (static_cast<double>(frames.size()) - 1.0) * 0.75f;
    EXPECT_EQ(0.0f, out.left[0]);
    for (size_t k = 2; k < out.left.size(); ++k) {
        const double p = start + (k - 1);
        const size_t f = static_cast<size_t>(p);
        const double expected = frames.left[f - 1] + (frames.left[f] - frames.left[f - 1]) * (p - f);
        ASSERT_NEAR(expected, out.left[k], 1e-6) << "sample " << k;
    }
}

TEST(Reelix, RepeatWrapsBeforeTheEnd) {
    auto player = Playing("ramp_mono_48000.wav", 48000.0f);
    player->Choose(kRepeat, 1);
    const Output out = player->Run(3 * 4800);
    const double span = 4799.0;
    for (size_t k = 0; k < out.file_pos.size(); ++k) {
        ASSERT_LT(out.file_pos[k], 1.0f) << k;
        ASSERT_NEAR(static_cast<double>((k + 1) % 4799) / span, out.file_pos[k], 1e-6) << k;
    }
    for (size_t k = 2 * 4799; k < out.left.size(); ++k) ASSERT_EQ(out.left[k - 4799], out.left[k]) << k;
}

TEST(Reelix, WithoutRepeatTheEndAlternatesWithSilence) {
    const Frames frames = Decoded("ramp_mono_48000", 1);
    auto player = Playing("ramp_mono_48000.wav", 48000.0f);
    const Output out = player->Run(5000);
    EXPECT_EQ(frames.left[4798], out.left[4799]);  // the fetch at exactly the end happens
    for (size_t k = 4800; k < 5000; ++k) {
        ASSERT_EQ(k % 2 == 0 ? 0.0f : frames.left[4798], out.left[k]) << k;
        ASSERT_NEAR(k % 2 == 0 ? 1.0 : 4800.0 / 4799.0, out.file_pos[k], 1e-6) << k;
    }
}

TEST(Reelix, TriggerNeedsAnEdgeAndStopsAtTheEnd) {
    const Frames frames = Decoded("ramp_mono_48000", 1);
    auto player = std::make_unique<Player>(48000.0f);
    player->Load("ramp_mono_48000.wav");
    player->Choose(kGateMode, kTrigger);
    player->Stream(kGate);
    player->Set(kGate, [](int64_t k) { return k < 100 || (k >= 6001 && k < 6003) ? 0.0f : 1.0f; });
    player->Set(kRewind, [](int64_t k) { return k == 6000 ? 1.0f : 0.0f; });
    const Output out = player->Run(6100);
    for (size_t k = 0; k < 100; ++k) ASSERT_EQ(0.0f, out.file_pos[k]) << k;
    for (size_t k = 101; k < 4899; ++k) ASSERT_EQ(frames.left[k - 101], out.left[k]) << k;
    for (size_t k = 4901; k < 6003; ++k) ASSERT_EQ(0.0f, out.left[k]) << k;  // gate held, yet silent
    for (size_t k = 6004; k < 6100; ++k) ASSERT_EQ(frames.left[k - 6004], out.left[k]) << k;
}

TEST(Reelix, TheFilePosInputSetsThePosition) {
    const Frames frames = Decoded("ramp_mono_48000", 1);
    auto player = Playing("ramp_mono_48000.wav", 48000.0f);
    player->Set(kFilePosIn, [](int64_t k) { return k < 1000 ? 0.0f : 0.5f; });
    const Output out = player->Run(1200);
    EXPECT_NEAR(1000.0 / 4799.0, out.file_pos[999], 1e-6);
    EXPECT_EQ(0.0f, out.left[1000]);
    EXPECT_NEAR(0.5, out.file_pos[1000], 1e-6);
    for (size_t k = 1002; k < 1200; ++k) {
        const double p = 2399.5 + (k - 1001);
        const size_t f = static_cast<size_t>(p);
        ASSERT_NEAR(frames.left[f - 1] + (frames.left[f] - frames.left[f - 1]) * 0.5, out.left[k], 1e-6) << k;
    }
}

// Long stretches of unchanging inputs play in a shorter loop; a change of
// any one input in the middle of a block, for one sample or for good, still
// acts at its own sample and nowhere else. Playing the 4800-frame ramp at
// one frame per sample, the position at sample k is k until the change at
// sample 300; a sample that does not play leaves the position where it is
// (or where the play range holds it).
TEST(Reelix, AnInputThatChangesInsideAStretchActsAtItsSample) {
    const double span = 4799.0;
    const double scale = static_cast<double>(1.0f / static_cast<float>(span));
    const double end = 0.01f * static_cast<float>(span);
    const struct {
        const char* change;
        int32_t pin;
        float before, after;
        bool one_sample;
        double positions[3];  // after samples 300, 301 and 302
        double tolerance;     // the pitch table interpolates an octave up
    } cases[] = {
        {"pitch up an octave", kPitch, 0.5f, 0.6f, false, {302, 304, 306}, 1e-3},
        {"pitch up for one sample", kPitch, 0.5f, 0.6f, true, {302, 303, 304}, 1e-3},
        {"gate closed", kGate, 1.0f, 0.0f, false, {300, 300, 300}, 0.0},
        {"gate closed for one sample", kGate, 1.0f, 0.0f, true, {300, 301, 302}, 0.0},
        {"rewind edge", kRewind, 0.0f, 0.5f, false, {1, 2, 3}, 0.0},
        {"start above the position", kStartAdj, 0.0f, 0.5f, false, {span / 2, span / 2 + 1, span / 2 + 2}, 0.0},
        {"end below the position", kEndAdj, 1.0f, 0.01f, false, {end, end + 1, end}, 0.0},
        {"file position set", kFilePosIn, 0.0f, 0.25f, false, {span / 4, span / 4 + 1, span / 4 + 2}, 0.0},
    };
    for (const auto& c : cases) {
        auto player = Playing("ramp_mono_48000.wav", 48000.0f);
        player->Set(c.pin, [c](int64_t k) { return k == 300 || (k > 300 && !c.one_sample) ? c.after : c.before; });
        const Output out = player->Run(600);
        for (int64_t k = 0; k < 300; ++k)
            ASSERT_EQ(static_cast<float>(scale * static_cast<double>(k + 1)), out.file_pos[k]) << c.change << " " << k;
        for (int k = 0; k < 3; ++k) {
            const float expected = static_cast<float>(scale * c.positions[k]);
            if (c.tolerance == 0.0)
                EXPECT_EQ(expected, out.file_pos[300 + k]) << c.change << " " << 300 + k;
            else
                EXPECT_NEAR(expected, out.file_pos[300 + k], c.tolerance * expected) << c.change << " " << 300 + k;
        }
    }
}

TEST(Reelix, TheFilePosOutputRunsFromZeroToOne) {
    auto player = Playing("ramp_mono_48000.wav", 48000.0f);
    player->Set(kRewind, [](int64_t k) { return k == 0 ? 1.0f : 0.0f; });
    const Output out = player->Run(4800);
    for (size_t k = 0; k + 1 < 4799; ++k) ASSERT_NEAR((k + 1) / 4799.0, out.file_pos[k], 1e-6) << k;
    EXPECT_NEAR(1.0, out.file_pos[4798], 1e-6);
    auto idle = std::make_unique<Player>(48000.0f);
    idle->Stream(kGate);
    for (float v : idle->Run(300).file_pos) ASSERT_EQ(0.0f, v);
}

TEST(Reelix, ANewFileLoadsBeforeItsFirstSample) {
    const Frames second = Decoded("ramp_mono_48000", 1);
    auto player = Playing("tone_mono_48000.wav", 48000.0f);
    player->Load("ramp_mono_48000.wav", 500);
    const Output out = player->Run(1500);
    EXPECT_NEAR(1.0 / 4799.0, out.file_pos[500], 1e-6);
    for (size_t k = 501; k < 1500; ++k) ASSERT_EQ(second.left[k - 501], out.left[k]) << k;
}

TEST(Reelix, AFileThatDoesNotPlayGivesSilence) {
    for (const char* file : {"", "no such file.wav", "ramp_mono_48000.raw", "u8.wav", "float32.wav"}) {
        auto player = Playing(file);
        const Output out = player->Run(1000);
        for (size_t k = 0; k < out.left.size(); ++k) {
            ASSERT_EQ(0.0f, out.left[k]) << file;
            ASSERT_EQ(0.0f, out.right[k]) << file;
            ASSERT_EQ(0.0f, out.file_pos[k]) << file;
        }
    }
}

// Paths in UTF-8. The target is removed first: overwriting is not to be
// trusted of every runtime's copy.
void CopyFile(const std::string& from, const std::string& to) {
    std::filesystem::remove(std::filesystem::u8path(to));
    std::filesystem::copy_file(std::filesystem::u8path(from), std::filesystem::u8path(to));
}

// The name buffer holds 299 bytes; a path of more than MAX_PATH (260) of
// them plays on Windows too.
TEST(Reelix, APathLongerThanMaxPathPlays) {
    const std::string file = "tone_mono_48000.wav";
    const size_t wanted = 290 - TestData(file).size() - 1;
    ASSERT_LT(40u, wanted) << "the test's own folder leaves no room";
    std::string folder = "long";
    while (folder.size() < wanted) folder += std::string("/") + std::string(std::min<size_t>(60, wanted - folder.size()), 'd');
    folder.resize(wanted);
    if (folder.back() == '/') folder.back() = 'e';
    std::filesystem::create_directories(std::filesystem::u8path(TestData(folder)));
    CopyFile(TestData(file), TestData(folder + "/" + file));
    ASSERT_EQ(290u, TestData(folder + "/" + file).size());
    const Output played = Playing(file, 48000.0f)->Run(200);
    const Output from_long_path = Playing(folder + "/" + file, 48000.0f)->Run(200);
    EXPECT_NE(0.0f, played.left[100]);
    EXPECT_EQ(played.left, from_long_path.left);
}

// The user's UTF-8 name reaches a Windows player in the host's ANSI code
// page, which holds this one.
TEST(Reelix, ANonAsciiFileNamePlays) {
    const std::string file = "tone_mono_48000.wav";
    const std::string name = "caf\xC3\xA9 \xC3\xA0 la cr\xC3\xA8me.wav";
    CopyFile(TestData(file), TestData(name));
    const Output played = Playing(file, 48000.0f)->Run(200);
    const Output from_name = Playing(name, 48000.0f)->Run(200);
    EXPECT_NE(0.0f, played.left[100]);
    EXPECT_EQ(played.left, from_name.left);
}

TEST(Reelix, SilenceHandsOverToTheIdleWatchWhichSleeps) {
    // No input streams: the idle watch runs from the first change on.
    // The traces from the file's load on: no defaults.
    auto quiet = std::make_unique<Player>(44100.0f, 64, false);
    quiet->Load("tone_mono_48000.wav");
    quiet->Host().ClearCalls();
    quiet->Run(192);
    EXPECT_EQ((std::vector<Call>{Call(HOST_PROCESS_CHANGED, 0, 0, 0), Call(HOST_OUTPUT_STATUS, kOutputL, Streaming, 0),
                                 Call(HOST_OUTPUT_STATUS, kOutputR, Streaming, 0),
                                 Call(HOST_OUTPUT_STATUS, kFilePosOut, Streaming, 0),
                                 Call(HOST_OUTPUT_STATUS, kOutputL, Changed, 64),
                                 Call(HOST_OUTPUT_STATUS, kOutputR, Changed, 64),
                                 Call(HOST_OUTPUT_STATUS, kFilePosOut, Changed, 64), Call(HOST_SLEEP, 0, 0, 0)}),
              CallsOf(quiet->Host(), {HOST_PROCESS_CHANGED, HOST_OUTPUT_STATUS, HOST_SLEEP}));

    // The file name alone selects the idle watch, the streaming gate the
    // mode function; after more than a block of silence the idle watch takes
    // over again and sleeps.
    auto gated = std::make_unique<Player>(44100.0f, 64, false);
    gated->Load("tone_mono_48000.wav");
    gated->Stream(kGate);
    gated->Set(kGate, [](int64_t k) { return k < 100 ? 1.0f : 0.0f; });
    gated->Host().ClearCalls();
    gated->Run(320);
    EXPECT_EQ((std::vector<Call>{Call(HOST_PROCESS_CHANGED, 0, 0, 0), Call(HOST_OUTPUT_STATUS, kOutputL, Streaming, 0),
                                 Call(HOST_OUTPUT_STATUS, kOutputR, Streaming, 0),
                                 Call(HOST_OUTPUT_STATUS, kFilePosOut, Streaming, 0), Call(HOST_PROCESS_CHANGED, 0, 0, 0),
                                 Call(HOST_OUTPUT_STATUS, kOutputL, Streaming, 0),
                                 Call(HOST_OUTPUT_STATUS, kOutputR, Streaming, 0),
                                 Call(HOST_OUTPUT_STATUS, kFilePosOut, Streaming, 0), Call(HOST_PROCESS_CHANGED, 0, 0, 0),
                                 Call(HOST_OUTPUT_STATUS, kOutputL, Changed, 192),
                                 Call(HOST_OUTPUT_STATUS, kOutputR, Changed, 192),
                                 Call(HOST_OUTPUT_STATUS, kFilePosOut, Changed, 192), Call(HOST_SLEEP, 0, 0, 0)}),
              CallsOf(gated->Host(), {HOST_PROCESS_CHANGED, HOST_OUTPUT_STATUS, HOST_SLEEP}));
}

// The stand-in calls with the invalid-operation, divide-by-zero and overflow
// exceptions unmasked, as strict hosts do: none of these may trap either.
TEST(Reelix, WildInputsNeverReachAConversion) {
    const struct {
        int32_t pin;
        float value;
    } cases[] = {{kFilePosIn, kNaN}, {kFilePosIn, kInf}, {kFilePosIn, -1e30f}, {kStartAdj, kNaN}, {kEndAdj, kNaN},
                 {kStartAdj, -kInf}, {kEndAdj, kInf},    {kGate, kNaN},        {kPitch, kInf},    {kPitch, kNaN}};
    for (const auto& c : cases) {
        for (int16_t rewind_mode : {kFull, kToFilePos}) {
            auto player = Playing("tone_mono_48000.wav", 48000.0f);
            player->Choose(kRewindMode, rewind_mode);
            player->Set(c.pin, [c](int64_t k) { return k >= 50 && k < 400 ? c.value : 0.0f; });
            player->Set(kRewind, [](int64_t k) { return k % 100 == 60 ? 1.0f : 0.0f; });
            const Output out = player->Run(600);
            for (size_t k = 0; k < out.left.size(); ++k) ASSERT_FALSE(std::isnan(out.left[k])) << k;
        }
    }
}

TEST(Reelix, ReadsEveryInputAtTheBufferOffset) {
    const Frames frames = Decoded("ramp_mono_48000", 1);
    auto player = Playing("ramp_mono_48000.wav", 48000.0f);
    for (int pin : {kGate, kEndAdj, kPitch}) std::fill_n(player->Host().Buffer(pin), 4096, 0.0f);
    const Output out = player->Run(1000, 300);
    for (size_t k = 1; k < out.left.size(); ++k) ASSERT_EQ(frames.left[k - 1], out.left[k]) << k;
}

TEST(Reelix, RunsWithoutAHostOrItsBuffers) {
    auto orphan = tbhost::CreateFactoryModule("reelix", false);
    orphan->Startup();
    orphan->QueuePinEvent(0, kWaveFileIn, Changed, 0);
    orphan->QueuePinEvent(0, kGate, Streaming, 0);
    for (int i = 0; i < 20; ++i) orphan->RunBlock(512);
    EXPECT_EQ(1, orphan->Shutdown());

    auto bare = HostedModule::CreateFactory(tbhost::ShelvedMakeModule("reelix"));
    bare->Dispatch(DISPATCH_STARTUP);  // no buffer handed out
    TBFactoryRecord* record = bare->FactoryRecord();
    for (int i = 0; i < 4; ++i) record->process(record->object, 0, 256);
    EXPECT_EQ(1, bare->Shutdown());
}

namespace {

// A file of `frames` frames of a ramp that never crosses 0, in the test
// data directory, whose data chunk declares `declared` bytes, cut to `cut`
// bytes when that is shorter.
std::string FaultyFile(const std::string& name, int channels, int frames, int64_t declared,
                       size_t cut = std::numeric_limits<size_t>::max()) {
    std::vector<int16_t> pcm;
    for (int i = 0; i < frames * channels; ++i) pcm.push_back(static_cast<int16_t>(1000 + i % 2000));
    wavbuild::Chunk data = wavbuild::Data(pcm);
    data.declared = declared;
    const wavbuild::Bytes bytes = wavbuild::Prefix(wavbuild::Riff({wavbuild::Format(channels, 44100), data}), cut);
    std::ofstream(TestData(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return name;
}

}  // namespace

// A refill that delivers no frame (the data chunk declares more than the
// file holds) gives silence on both channels for that sample and every
// later one: the module writes every output sample.
TEST(Reelix, ARefillWithoutDataIsSilent) {
    const struct {
        const char* name;
        int frames;
        size_t cut;
        size_t first_silent;
    } cases[] = {{"declares_more.wav", 1000, std::numeric_limits<size_t>::max(), 1000},
                 {"cut_at_44.wav", 1000, 44, 0},
                 {"cut_at_46.wav", 1000, 46, 0}};
    for (const auto& c : cases) {
        auto player = Playing(FaultyFile(c.name, 2, c.frames, 0x7FFFFFF0, c.cut));
        const Output out = player->Run(1500);
        for (size_t k = 1; k < c.first_silent; ++k) ASSERT_NE(0.0f, out.left[k]) << c.name << " sample " << k;
        for (size_t k = c.first_silent; k < out.left.size(); ++k) {
            ASSERT_EQ(0.0f, out.left[k]) << c.name << " sample " << k;
            ASSERT_EQ(0.0f, out.right[k]) << c.name << " sample " << k;
        }
    }
}

// A File Pos change maps through the file's length as it stands at that
// sample, also when a refill found the file's end earlier in the same
// processing call: one call of 200 samples and calls of 150 + 50 agree.
TEST(Reelix, TheFilePosScaleIsCurrentAtEverySample) {
    FaultyFile("holds_100_of_10000.wav", 1, 100, 20000);
    std::vector<Output> outs;
    for (int32_t block : {200, 150}) {
        auto player = std::make_unique<Player>(44100.0f, block);
        player->Load("holds_100_of_10000.wav");
        player->Set(kGate, 1.0f);
        player->Stream(kGate);
        player->Set(kFilePosIn, [](int64_t k) { return k < 150 ? 0.0f : 0.5f; });
        outs.push_back(player->Run(200));
    }
    EXPECT_EQ(0.5f, outs[0].file_pos[150]);
    EXPECT_NE(0.0f, outs[0].left[151]);
    EXPECT_EQ(outs[1].left, outs[0].left);
    EXPECT_EQ(outs[1].file_pos, outs[0].file_pos);
}

// The bits of every output, -0.0 told from +0.0.
std::vector<uint32_t> BitsOf(const std::vector<float>& samples) {
    std::vector<uint32_t> bits(samples.size());
    std::memcpy(bits.data(), samples.data(), samples.size() * sizeof(float));
    return bits;
}

// Inputs that hold levels from a small set, signed zeros among them, for
// stretches of a few samples: the player's outputs are the same bits
// whatever the lengths of the processing calls.
TEST(Reelix, SignedZerosDoNotDependOnTheBlockSplit) {
    const float levels[] = {0.0f, -0.0f, 1.0f / 4799.0f, 2.0f / 4799.0f, 0.5f, 1.0f};
    for (uint32_t seed = 1; seed <= 120; ++seed) {
        std::mt19937 random(seed);
        auto pick = [&](size_t n) { return static_cast<size_t>(random() % n); };
        std::map<int32_t, std::vector<float>> inputs;
        for (int32_t pin : {kGate, kRewind, kFilePosIn, kStartAdj, kEndAdj}) {
            std::vector<float>& samples = inputs[pin];
            while (samples.size() < 48) samples.insert(samples.end(), 1 + pick(12), levels[pick(6)]);
        }
        const int16_t repeat = static_cast<int16_t>(pick(2)), rewind_mode = static_cast<int16_t>(pick(2));
        const int16_t gate_mode = static_cast<int16_t>(pick(2));
        std::vector<Output> outs;
        for (int32_t block : {48, 1, 5}) {
            auto player = std::make_unique<Player>(48000.0f, block);
            player->Load("ramp_mono_48000.wav");
            player->Choose(kRepeat, repeat);
            player->Choose(kRewindMode, rewind_mode);
            player->Choose(kGateMode, gate_mode);
            for (const auto& input : inputs) {
                const std::vector<float> samples = input.second;
                player->Set(input.first, [samples](int64_t k) { return samples[static_cast<size_t>(k)]; });
                player->Stream(input.first);
            }
            outs.push_back(player->Run(48));
        }
        for (size_t k = 1; k < outs.size(); ++k) {
            ASSERT_EQ(BitsOf(outs[0].file_pos), BitsOf(outs[k].file_pos)) << "seed " << seed << ", split " << k;
            ASSERT_EQ(BitsOf(outs[0].left), BitsOf(outs[k].left)) << "seed " << seed << ", split " << k;
        }
    }
}

// Reverse play into a data chunk that holds fewer frames than it declares:
// the backward read delivers frames 0 to 99, so a position far beyond them
// is the file's end, silent, rather than slots that an earlier window
// (here: of the file played before) left behind.
TEST(Reelix, ABackwardWindowEndsWithTheFramesTheReadDelivered) {
    FaultyFile("holds_100_of_10000.wav", 1, 100, 20000);
    auto player = Playing("long_noise_mono_48000.wav", 48000.0f);
    player->Run(1100);
    player->Load("holds_100_of_10000.wav", 1100);
    player->Choose(kDirection, kReverse, 1100);
    player->Set(kFilePosIn, [](int64_t k) { return k < 1150 ? 0.0f : 0.05f; });
    const Output out = player->Run(600);
    for (size_t k = 51; k < 400; ++k) ASSERT_EQ(0.0f, out.left[k]) << "sample " << 1100 + k;
    // Once the position is back inside the delivered frames, they play.
    bool played = false;
    for (size_t k = 460; k < out.left.size(); ++k) played = played || out.left[k] != 0.0f;
    EXPECT_TRUE(played);
}

// A second start-up leaves an empty window: the next fetch refills from the
// file instead of reading the new, zeroed arrays as if they held the old
// window.
TEST(Reelix, ASecondStartupEmptiesTheWindow) {
    const Frames frames = Decoded("noise_mono_44100", 1);
    auto player = Playing("noise_mono_44100.wav");
    player->Run(100);
    player->Host().Startup();
    player->Stream(kGate, 100);
    const Output out = player->Run(200);
    // The refill at position 100 carries a zeroed slot in front of frame 100.
    for (size_t k = 1; k < out.left.size(); ++k) ASSERT_EQ(frames.left[100 + k - 1], out.left[k]) << k;
}
