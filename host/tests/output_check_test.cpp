// The host stand-in's output checks: every output sample of a processing
// call written, nothing written outside it.
#include "host/testing/CallTrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

using tbhost::HostedModule;
using tbhost::OutputFault;

namespace {

// Pin 0 is the output the host checks; pin 1 takes the status whose value picks the fault the
// module commits.
enum { kOut = 0, kFault = 1 };

// Every test starts the module at clock 1000 and queues a Changed status on pin 1 at that clock;
// with the value 0 the module writes its output correctly.
std::unique_ptr<HostedModule> Careless(int16_t fault) {
    auto host = HostedModule::Create(tbhost::ShelvedMainEntry("tbbroken_output"));
    tbhost::StartModule(*host, 1000);
    host->QueuePinEvent(1000, kFault, Changed, fault);
    return host;
}

}  // namespace

// RunBlock(17, 3) covers buffer samples 3 to 19 from clock 1000, so sample 19 is the call's last
// sample at clock 1016, sample 20 is the first one past it, and -1 lies in the guard zone before
// the buffer.
TEST(OutputChecks, FindEachCarelessWrite) {
    const struct {
        int16_t fault;
        OutputFault::Kind kind;
        int32_t index;
        const char* text;
    } cases[] = {
        {1, OutputFault::Unwritten, 19,
         "pin 0: sample 19 (clock 1016) left unwritten by the processing call (offset 3, 17 samples)"},
        {2, OutputFault::WrittenOutside, 20, "pin 0: sample 20 (clock 1017) written outside the call"},
        {3, OutputFault::WrittenOutside, -1, "pin 0: written at 1 sample(s) before the buffer (guard zone)"},
    };
    for (const auto& c : cases) {
        // A fresh host per case keeps the faults of one case out of the next case's count.
        auto host = Careless(c.fault);
        host->RunBlock(17, 3);
        ASSERT_EQ(1u, host->OutputFaultCount()) << c.fault;
        const OutputFault& found = host->OutputFaults()[0];
        EXPECT_EQ(c.kind, found.kind) << c.fault;
        EXPECT_EQ(kOut, found.pin) << c.fault;
        EXPECT_EQ(c.index, found.index) << c.fault;
        EXPECT_EQ(3, found.call_offset) << c.fault;
        EXPECT_EQ(17, found.call_frames) << c.fault;
        EXPECT_NE(std::string::npos, tbhost::DescribeOutputFault(found).find(c.text))
            << tbhost::DescribeOutputFault(found);
    }
}

TEST(OutputChecks, ACarefulCallLeavesNoFault) {
    auto host = Careless(0);
    // The offset kBufferCapacity - 5 with 5 frames ends exactly at the buffer's last sample, so
    // both edges of the buffer are exercised.
    for (int32_t offset : {0, 1, HostedModule::kBufferCapacity - 5}) host->RunBlock(5, offset);
    EXPECT_EQ(0u, host->OutputFaultCount());
}

TEST(OutputChecks, RequiredOutputsThrowWithTheFirstFault) {
    auto host = Careless(1);
    host->RequireOutputsWritten(true);
    try {
        // With the default offset the eight samples are clocks 1000 to 1007, so the unwritten last
        // one is sample 7.
        host->RunBlock(8);
        FAIL() << "no fault reported";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string::npos, std::string(e.what()).find("sample 7 (clock 1007) left unwritten")) << e.what();
    }
}

// Outside the call an output buffer keeps what it held, so a host may fill
// one buffer with several calls; the guard zones hold the sentinel.
TEST(OutputChecks, ABufferFilledByTwoCallsKeepsBothParts) {
    auto host = Careless(0);
    host->RunBlock(4, 10);
    host->RunBlock(4, 14);
    EXPECT_EQ(0u, host->OutputFaultCount());
    float* out = host->Buffer(kOut);
    // Samples 10 to 17 come from the two calls, while 9 and 18, just outside both, keep their
    // zero.
    for (int32_t i = 10; i < 18; ++i) EXPECT_EQ(0.25f, out[i]) << i;
    EXPECT_EQ(0.0f, out[9]);
    EXPECT_EQ(0.0f, out[18]);
    // The first and last guard samples on each side are read as raw bits, because the sentinel is
    // given as a bit pattern and not as a float.
    for (int32_t i : {-HostedModule::kGuardSamples, -1, HostedModule::kBufferCapacity,
                      HostedModule::kBufferCapacity + HostedModule::kGuardSamples - 1}) {
        uint32_t bits;
        std::memcpy(&bits, out + i, sizeof bits);
        EXPECT_EQ(HostedModule::kSentinelBits, bits) << i;
    }
}
