// The gate-hold module through its real entry, driven by the host stand-in.
#include "host/testing/CallTrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>

using tbhost::Call;
using tbhost::CallsOf;
using tbhost::FloatBits;
using tbhost::HostedModule;
using tbhost::PinView;

namespace {

// These indices must follow the order of the pins the module describes; DescribesItselfAndFivePins
// checks that order.
enum { kIn = 0, kGate = 1, kOutput = 2, kKillValue = 3, kMode = 4 };
// Mode values as in the module's enum list "latch=0,delaylatch=1,onesample=2"; any other value
// passes the input unchanged.
enum { kLatch = 0, kDelayLatch = 1, kOneSample = 2 };

// The gate connection is set before Startup, and mode and kill value are queued at sample 0 so
// that they apply from the first block played.
std::unique_ptr<HostedModule> Started(int16_t mode, float kill, bool gate_connected = true) {
    auto host = tbhost::CreateModule("hushlatch");
    host->SetConnected(kGate, gate_connected);
    host->Startup();
    host->QueuePinEvent(0, kMode, Changed, mode);
    host->QueuePinEvent(0, kKillValue, Changed, FloatBits(kill));
    return host;
}

// Input and gate are written at offset within the pin buffers, and only the block's own span of
// the output is returned.
std::vector<float> Play(HostedModule& host, const std::vector<float>& in, const std::vector<float>& gate,
                       int32_t offset = 0) {
    for (size_t i = 0; i < in.size(); ++i) {
        host.Buffer(kIn)[offset + i] = in[i];
        host.Buffer(kGate)[offset + i] = gate[i];
    }
    host.RunBlock(static_cast<int32_t>(in.size()), offset);
    return std::vector<float>(host.Buffer(kOutput) + offset, host.Buffer(kOutput) + offset + in.size());
}

// NaN compares false against zero both ways, so it keeps the gate closed.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(Hushlatch, DescribesItselfAndFivePins) {
    auto host = tbhost::CreateModule("hushlatch");
    const tbhost::ModuleTexts texts = tbhost::DescriptionOf(*host);
    EXPECT_EQ("Hushlatch", texts.name);
    EXPECT_EQ("PLM Hushlatch", texts.id);
    const std::string& about = texts.about;
    // rfind with position 0 can only match at the start, so this checks that the about text begins
    // with that line.
    EXPECT_EQ(0u, about.rfind("Hushlatch v1.0\n", 0));
    for (const char* word : {"latch", "delaylatch", "onesample", "Kill value", "release"})
        EXPECT_NE(std::string::npos, about.find(word)) << word;
    EXPECT_EQ((std::vector<PinView>{{"in", DIR_IN, DT_AUDIO, "1", "-", 0, true},
                                    {"gate", DIR_IN, DT_AUDIO, "0", "-", 0, true},
                                    {"Output", DIR_OUT, DT_AUDIO, "-", "-", 0, true},
                                    {"Kill value", DIR_PARAMETER, DT_FLOAT, "0", "-", 0, true},
                                    {"Mode", DIR_PARAMETER, DT_ENUM, "0", "latch=0,delaylatch=1,onesample=2", 0, true}}),
              tbhost::PinsAsTheHostSeesThem(*host));
    TBPinInfo pin = TBPinInfo();
    // Index 5 is one past the last pin, so describing it must fail and return 0.
    EXPECT_EQ(0, host->Dispatch(DISPATCH_DESCRIBE_PIN, 5, 0, &pin));
    EXPECT_EQ(0, host->Dispatch(DISPATCH_SDK_VERSION));  // built on the SDK's earlier state
}

TEST(Hushlatch, StartupReportsAStreamingOutput) {
    auto host = tbhost::CreateModule("hushlatch");
    host->SetClock(4321);
    host->Startup();
    EXPECT_EQ((std::vector<Call>{Call(HOST_OUTPUT_STATUS, kOutput, Streaming, 4321)}),
              CallsOf(*host, {HOST_OUTPUT_STATUS}));
}

TEST(Hushlatch, OutputPerModeAndGateTransition) {
    const std::vector<float> in = {1, 1, 1, 1, 1, 1};
    struct Case {
        int16_t mode;
        std::vector<float> gate;
        std::vector<float> output;
    };
    // Trace of the first three rows: the gate opens at sample 1 and closes at 3, so latch kills
    // samples 1 and 2, delaylatch kills 2 and 3, and onesample kills only 1. Later rows show that
    // -0.0 and NaN keep the gate closed while a tiny positive value such as 1e-40 and negative
    // values open it.
    const Case cases[] = {
        {kLatch, {0, 0.5f, 0.5f, 0, 0, 0}, {1, 0, 0, 1, 1, 1}},
        {kDelayLatch, {0, 0.5f, 0.5f, 0, 0, 0}, {1, 1, 0, 0, 1, 1}},
        {kOneSample, {0, 0.5f, 0.5f, 0, 0, 0}, {1, 0, 1, 1, 1, 1}},
        {3, {0, 0.5f, 0.5f, 0, 0, 0}, {1, 1, 1, 1, 1, 1}},
        {-1, {0.5f, 0.5f, 0, 0, 0.5f, 0}, {1, 1, 1, 1, 1, 1}},
        {kLatch, {-0.25f, 0, -0.0f, kNaN, 1e-40f, 0}, {0, 1, 1, 1, 0, 1}},
        {kOneSample, {-0.25f, -0.25f, kNaN, 2, -0.0f, 3}, {0, 1, 1, 0, 1, 0}},
        {kDelayLatch, {kNaN, 7, 0, 7, 7, -0.0f}, {1, 1, 0, 1, 0, 0}},
    };
    for (const Case& c : cases) {
        auto host = Started(c.mode, 0.0f);
        EXPECT_EQ(c.output, Play(*host, in, c.gate)) << "mode " << c.mode;
    }
}

TEST(Hushlatch, UnconnectedGateTakesTheInputAsGate) {
    struct Case {
        int16_t mode;
        std::vector<float> output;
    };
    const Case cases[] = {
        {kLatch, {-2, -2, -2, -2}},
        {kOneSample, {-2, 0.5f, 0.5f, 0.5f}},
        {kDelayLatch, {0.5f, -2, -2, -2}},
    };
    // With the gate unconnected, the input 0.5 is itself the gate and is open from sample 0: latch
    // kills every sample, onesample kills only the first, and delaylatch kills from the second on.
    for (const Case& c : cases) {
        auto host = Started(c.mode, -2.0f, false);
        EXPECT_EQ(c.output, Play(*host, {0.5f, 0.5f, 0.5f, 0.5f}, {0, 0, 0, 0})) << "mode " << c.mode;
    }
    // The connection is asked anew for every sample.
    auto host = Started(kLatch, -2.0f, false);
    // Clearing the calls drops those made during startup and the queued events, so only this
    // block's connection queries are counted: one for each of the 3 samples.
    host->ClearCalls();
    Play(*host, {0.5f, 0.5f, 0.5f}, {0, 0, 0});
    EXPECT_EQ(3u, CallsOf(*host, {HOST_IS_CONNECTED}).size());
}

TEST(Hushlatch, StateCarriesAcrossProcessingCalls) {
    auto host = Started(kOneSample, 0.0f);
    // The gate opens at the last sample, so onesample kills only that one.
    EXPECT_EQ((std::vector<float>{1, 1, 0}), Play(*host, {1, 1, 1}, {0, 0, 1}));
    // The second call continues from that state: the gate stays open, so onesample passes 1 on
    // every sample, even at a different buffer offset.
    EXPECT_EQ((std::vector<float>{1, 1, 1}), Play(*host, {1, 1, 1}, {1, 1, 1}, 5));
}

TEST(Hushlatch, ModeAndKillValueChangeAtTheirSample) {
    auto host = Started(kLatch, 0.0f);
    // One sample is run first, so start is read after the events queued at sample 0 have been
    // applied.
    host->RunBlock(1);
    const uint32_t start = host->Clock();
    host->QueuePinEvent(start + 3, kKillValue, Changed, FloatBits(-0.5f));
    host->QueuePinEvent(start + 5, kMode, Changed, kDelayLatch);
    host->QueuePinEvent(start + 7, kMode, Changed, 3);
    const std::vector<float> gate(9, 1.0f);
    // Latch holds the kill value (0, then -0.5 from sample 3); delaylatch
    // keeps it, the gate having been open the sample before; mode 3 passes.
    EXPECT_EQ((std::vector<float>{0, 0, 0, -0.5f, -0.5f, -0.5f, -0.5f, 1, 1}),
              Play(*host, std::vector<float>(9, 1.0f), gate, 2));
}

TEST(Hushlatch, CopiesSamplesAndKillValueBitForBit) {
    // Signalling NaNs, written as words: a float copy on an x87 target
    // would already quiet them.
    const uint32_t kill_bits = 0x7F800123u;
    // These words go into the buffers through memcpy and are compared as integers, so no float
    // operation touches them on the way in or out.
    const uint32_t input_bits[3] = {0xFFA00001u, 0xFFA00001u, 0x80000000u};
    auto host = tbhost::CreateModule("hushlatch");
    host->SetConnected(kGate, true);
    host->Startup();
    host->QueuePinEvent(0, kKillValue, Changed, static_cast<int32_t>(kill_bits));
    std::memcpy(host->Buffer(kIn), input_bits, sizeof input_bits);
    // With the default latch mode, the gate is open on sample 1 alone, so only out[1] takes the
    // kill value.
    host->Buffer(kGate)[1] = 1.0f;
    host->RunBlock(3);
    uint32_t out[3];
    std::memcpy(out, host->Buffer(kOutput), sizeof out);
    EXPECT_EQ(input_bits[0], out[0]);
    EXPECT_EQ(kill_bits, out[1]);
    EXPECT_EQ(input_bits[2], out[2]);
}

// Long processing calls, split anywhere, give the bits of the per-sample
// rule: the input (the gate when unconnected) or the kill value, from the
// gate state of each sample and the one before it. The inputs mix zeros of
// both signs, NaNs (a signalling one among them), negative and positive
// values; each call asks the host once per sample.
TEST(Hushlatch, LongCallsFollowThePerSampleRuleBitForBit) {
    const uint32_t kBits[] = {0x00000000u, 0x80000000u, 0x7FC00000u, 0xFFA00001u, 0x3F000000u, 0xBE800000u,
                              0x00000001u, 0x3F800000u};
    const uint32_t kill_bits = 0x7F800123u;
    const int32_t kSamples = 1000;
    for (int16_t mode : {int16_t(kLatch), int16_t(kDelayLatch), int16_t(kOneSample), int16_t(3)}) {
        for (bool connected : {true, false}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << (connected ? ", gate" : ", no gate"));
            uint32_t seed = 99u + static_cast<uint32_t>(mode);
            // A linear congruential generator keeping only its high bits, seeded per mode, so each
            // mode gets a different but repeatable stream of inputs and block sizes.
            auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 16; };
            std::vector<uint32_t> in(kSamples), gate(kSamples);
            for (int32_t i = 0; i < kSamples; ++i) {
                // Runs of gate states, as a real gate holds them.
                in[i] = kBits[next() % 8];
                // Positions 20 to 36 of every 37 copy the previous gate word, which makes held
                // runs; the rest draw fresh words.
                gate[i] = i % 37 < 20 ? kBits[next() % 8] : gate[i > 0 ? i - 1 : 0];
            }
            std::vector<uint32_t> expected(kSamples);
            bool latched = false;
            // Reference model, written as a plain per-sample state machine apart from the module's
            // masks: delaylatch looks at the state before this sample is read, latch at the state
            // after it.
            for (int32_t i = 0; i < kSamples; ++i) {
                float g;
                std::memcpy(&g, connected ? &gate[i] : &in[i], sizeof g);
                const bool open = g < 0.0f || g > 0.0f;
                uint32_t e = in[i];
                if (mode == kDelayLatch && latched) e = kill_bits;
                if (!latched && open) {
                    latched = true;
                    if (mode == kOneSample) e = kill_bits;
                } else if (latched && !open) {
                    latched = false;
                }
                if (mode == kLatch && latched) e = kill_bits;
                expected[i] = e;
            }
            auto host = tbhost::CreateModule("hushlatch");
            host->SetConnected(kGate, connected);
            host->Startup();
            host->QueuePinEvent(0, kMode, Changed, mode);
            host->QueuePinEvent(0, kKillValue, Changed, static_cast<int32_t>(kill_bits));
            host->ClearCalls();
            std::vector<uint32_t> out;
            // Blocks of 1 to 300 samples at offsets of 0 to 99 split the module's 64-sample runs
            // at arbitrary points, including blocks shorter than a run and blocks spanning several
            // runs.
            for (int32_t done = 0; done < kSamples;) {
                const int32_t frames = std::min<int32_t>(kSamples - done, 1 + static_cast<int32_t>(next() % 300));
                const int32_t offset = static_cast<int32_t>(next() % 100);
                std::memcpy(host->Buffer(kIn) + offset, &in[done], frames * sizeof(uint32_t));
                std::memcpy(host->Buffer(kGate) + offset, &gate[done], frames * sizeof(uint32_t));
                host->RunBlock(frames, offset);
                out.resize(done + frames);
                std::memcpy(&out[done], host->Buffer(kOutput) + offset, frames * sizeof(uint32_t));
                done += frames;
            }
            EXPECT_EQ(expected, out);
            // Exactly one connection query per sample across all calls, however the blocks were
            // split.
            EXPECT_EQ(static_cast<size_t>(kSamples), CallsOf(*host, {HOST_IS_CONNECTED}).size());
        }
    }
}
