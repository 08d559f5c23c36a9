// The threshold module through its real entry, driven by the host stand-in.
#include "host/testing/CallTrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>

using tbhost::Call;
using tbhost::CallsOf;
using tbhost::FloatBits;
using tbhost::HostedModule;
using tbhost::PinView;

namespace {

// Pin indices in the order ThresholdModule describes its pins: input 0, threshold 1, output 2.
enum { kInput = 0, kThreshold = 1, kOutput = 2 };

// Starts the module with `clock` as its sample clock at the first processed sample. In the event
// test, Started(1000) with RunBlock(16, 3) puts clock 1000 at element 3, so clock 1010 falls on
// element 13.
std::unique_ptr<HostedModule> Started(uint32_t clock = 0) {
    auto host = tbhost::CreateModule("thresher");
    tbhost::StartModule(*host, clock);
    return host;
}

uint32_t Bits(float value) {
    return static_cast<uint32_t>(FloatBits(value));
}

// Copies the output word with memcpy instead of loading it as a float, so the test sees exactly
// the bits the module stored, sign of zero and NaN payload included.
uint32_t OutputBits(HostedModule& host, int i) {
    uint32_t bits;
    std::memcpy(&bits, host.Buffer(kOutput) + i, 4);
    return bits;
}

// Writes `value` into the first `count` samples, 64 unless a count is given.
void Fill(float* buffer, float value, int count = 64) {
    for (int i = 0; i < count; ++i) buffer[i] = value;
}

}  // namespace

TEST(Thresher, DescribesItselfAndThreePins) {
    auto host = tbhost::CreateModule("thresher");
    const tbhost::ModuleTexts texts = tbhost::DescriptionOf(*host);
    EXPECT_EQ("JNX Floorcut", texts.name);
    EXPECT_EQ("JNX Floorcut", texts.id);
    const std::string& about = texts.about;
    // rfind with position 0 returns 0 only when the text starts with the name line. The next two
    // checks mean the text has exactly three lines and no trailing break.
    EXPECT_EQ(0u, about.rfind("JNX Floorcut\n", 0));
    EXPECT_EQ(2, std::count(about.begin(), about.end(), '\n'));
    EXPECT_NE('\n', about.back());
    EXPECT_EQ((std::vector<PinView>{{"Input", DIR_IN, DT_AUDIO, "0", "-", 0, true},
                                    {"Threshold", DIR_IN, DT_AUDIO, "0", "-", 0, true},
                                    {"Output", DIR_OUT, DT_AUDIO, "-", "-", 0, true}}),
              tbhost::PinsAsTheHostSeesThem(*host));
    TBPinInfo pin = TBPinInfo();
    // Index 3 lies past the three pins, so DescribePin returns false, which the dispatch reports
    // as 0.
    EXPECT_EQ(0, host->Dispatch(DISPATCH_DESCRIBE_PIN, 3, 0, &pin));
    EXPECT_EQ(1000, host->Dispatch(DISPATCH_SDK_VERSION));
}

TEST(Thresher, PassesOnlyWhatLiesStrictlyAbove) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float input;
        float threshold;
        uint32_t output;
    };
    // Equal values fail the strict compare and give +0.0, and so do -0.0 against 0.0 and 0.0
    // against -0.0. -0.0 above -1.0 passes with its sign kept. A NaN on either side fails. The
    // smallest denormal, 1e-45, lies above 0.0 and passes unchanged.
    const Case cases[] = {
        {0.5f, 0.25f, Bits(0.5f)},   {0.25f, 0.25f, Bits(0.0f)},     {-0.5f, -1.0f, Bits(-0.5f)},
        {-1.0f, -0.5f, Bits(0.0f)},  {-0.0f, -1.0f, Bits(-0.0f)},    {0.0f, -0.0f, Bits(0.0f)},
        {-0.0f, 0.0f, Bits(0.0f)},   {nan, 0.0f, Bits(0.0f)},        {1.0f, nan, Bits(0.0f)},
        {inf, 1e30f, Bits(inf)},     {1e30f, inf, Bits(0.0f)},       {1e-45f, 0.0f, Bits(1e-45f)},
        {-inf, -inf, Bits(0.0f)},
    };
    auto host = Started();
    const int n = static_cast<int>(sizeof cases / sizeof cases[0]);
    for (int i = 0; i < n; ++i) {
        host->Buffer(kInput)[i] = cases[i].input;
        host->Buffer(kThreshold)[i] = cases[i].threshold;
        // Prefilling 7.0 makes a skipped sample show, since no case expects 7.0.
        host->Buffer(kOutput)[i] = 7.0f;
    }
    host->RunBlock(n);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(cases[i].output, OutputBits(*host, i))
            << "input " << cases[i].input << " threshold " << cases[i].threshold;
}

TEST(Thresher, PassesSignallingNaNsAndDenormalsBitForBit) {
    // Written as words: a float copy on an x87 target would quiet them.
    const uint32_t input[3] = {0xFFA00001u, 0x00000001u, 0x7FA00001u};
    const float threshold[3] = {0.0f, 0.0f, -std::numeric_limits<float>::infinity()};
    auto host = Started();
    std::memcpy(host->Buffer(kInput), input, sizeof input);
    std::memcpy(host->Buffer(kThreshold), threshold, sizeof threshold);
    host->RunBlock(3);
    EXPECT_EQ(0u, OutputBits(*host, 0));           // a NaN is never above
    EXPECT_EQ(input[1], OutputBits(*host, 1));     // the smallest denormal is
    EXPECT_EQ(0u, OutputBits(*host, 2));
}

TEST(Thresher, WritesOnlyTheSamplesOfEachCall) {
    auto host = Started();
    Fill(host->Buffer(kInput), 0.75f);
    Fill(host->Buffer(kThreshold), 0.5f);
    Fill(host->Buffer(kOutput), -9.0f);
    // Processes 5 samples from offset 3, so only elements 3 through 7 become 0.75, since 0.75 >
    // 0.5. Elements 0–2 and 8–11 must keep -9.0.
    host->RunBlock(5, 3);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(i >= 3 && i < 8 ? 0.75f : -9.0f, host->Buffer(kOutput)[i]) << i;
}

#if !TB_CHECKS
TEST(Thresher, AnEmptyProcessingCallWritesNothing) {
    auto host = Started();
    Fill(host->Buffer(kOutput), -9.0f);
    // With a count of zero the module's loop never runs, so the prefill stays.
    host->RunBlock(0);
    EXPECT_EQ(-9.0f, host->Buffer(kOutput)[0]);
}
#endif

// The status the output reports after a change of `changed` with status
// `status`, the other input standing at `other_status`.
TEST(Thresher, OutputStatusFollowsTheInputs) {
    struct Case {
        int32_t changed;
        int32_t status;
        float value;
        int32_t other_status;
        float other_value;
        int32_t expected;
    };
    // For example, the third row has the input Streaming at 0.5 and the threshold Static at 0.0.
    // The non-streaming zero on the threshold forces Changed. In the second row both inputs are
    // zero but Streaming, so the zero rule does not apply and the result stays Streaming. IsZero
    // treats -0.0 and NaN as zero, so those Static rows give Changed.
    const Case cases[] = {
        {kInput, Streaming, 0.5f, Streaming, 0.5f, Streaming},
        {kInput, Streaming, 0.0f, Streaming, 0.0f, Streaming},
        {kInput, Streaming, 0.5f, Static, 0.0f, Changed},
        {kInput, Static, 0.0f, Streaming, 0.5f, Changed},
        {kThreshold, Streaming, 0.5f, Static, 0.0f, Changed},
        {kInput, Static, 0.5f, Static, 0.25f, Static},
        {kInput, Changed, 0.5f, Static, 0.25f, Changed},
        {kThreshold, Changed, 0.5f, Static, 0.25f, Changed},
        {kInput, Static, -0.0f, Static, 0.25f, Changed},
        {kInput, Static, std::numeric_limits<float>::quiet_NaN(), Static, 0.25f, Changed},
        {kThreshold, Streaming, -0.25f, Static, 0.5f, Streaming},
    };
    for (const Case& c : cases) {
        // A fresh module for each case keeps earlier cases' status calls out of the count.
        auto host = Started(500);
        const int32_t other = c.changed == kInput ? kThreshold : kInput;
        Fill(host->Buffer(c.changed), c.value);
        Fill(host->Buffer(other), c.other_value);
        // Each event makes PinChanged send one status, so two calls are expected. The one at 503
        // carries the result under test.
        host->QueuePinEvent(500, other, c.other_status, 0);
        host->QueuePinEvent(503, c.changed, c.status, 0);
        host->RunBlock(8);
        const std::vector<Call> statuses = CallsOf(*host, {HOST_OUTPUT_STATUS});
        ASSERT_EQ(2u, statuses.size());
        EXPECT_EQ(Call(HOST_OUTPUT_STATUS, kOutput, c.expected, 503), statuses[1])
            << "pin " << c.changed << " status " << c.status << " value " << c.value << " other status "
            << c.other_status << " value " << c.other_value;
    }
}

TEST(Thresher, ReadsInputValuesAtTheEventSample) {
    auto host = Started(1000);
    Fill(host->Buffer(kThreshold), 0.5f);
    Fill(host->Buffer(kInput), 0.25f);
    // At 1010 the input is a Static 0.0, so the output reports Changed. At 1011 the input reads
    // 0.25 again, with no zero anywhere, so it reports Static.
    host->Buffer(kInput)[13] = 0.0f;  // element 13 stands at clock 1010 below
    host->QueuePinEvent(1010, kInput, Static, 0);
    host->QueuePinEvent(1011, kInput, Static, 0);
    host->RunBlock(16, 3);
    EXPECT_EQ((std::vector<Call>{Call(HOST_OUTPUT_STATUS, kOutput, Changed, 1010),
                                 Call(HOST_OUTPUT_STATUS, kOutput, Static, 1011)}),
              CallsOf(*host, {HOST_OUTPUT_STATUS}));
}

TEST(Thresher, SendsNothingAtStartupAndRunsWithoutAHost) {
    auto host = tbhost::CreateModule("thresher");
    host->Startup();
    EXPECT_TRUE(CallsOf(*host, {HOST_OUTPUT_STATUS}).empty());

    // Passing false gives a module that the test must still be able to start, send a pin event and
    // run a block on, after which its Shutdown is expected to return 1.
    auto orphan = tbhost::CreateModule("thresher", false);
    orphan->Dispatch(DISPATCH_STARTUP);
    orphan->QueuePinEvent(0, kInput, Changed, 0);
    orphan->RunBlock(32);  // the host stand-in still hands out buffers through the variables
    EXPECT_EQ(1, orphan->Shutdown());
}
