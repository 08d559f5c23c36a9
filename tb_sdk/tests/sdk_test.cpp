// The SDK driven through the probe module's real entry by the host stand-in.
#include "host/testing/CallTrace.h"
#include "probe_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>

using tbhost::Call;
using tbhost::CallsOf;
using tbhost::FloatBits;
using tbhost::HostCall;
using tbhost::HostedModule;

namespace {

// The probe writes its outputs only when told to.
std::unique_ptr<HostedModule> Probe(const char* library = "tbprobe", bool with_callback = true) {
    // with_callback false creates the module with a null host callback, which the test at 823
    // relies on.
    auto host = tbhost::CreateModule(library, with_callback);
    host->RequireOutputsWritten(false);
    // The probe records every event: the traces hold only what a test sends.
    host->SendDefaultsAtStartup(false);
    return host;
}

// This must run before start-up for the pin table to use it. A failed ASSERT returns only from
// this helper, not from the calling test.
void Configure(HostedModule& host, int32_t described, bool auto_duplicate) {
    probe::Config config = {described, auto_duplicate ? 1 : 0};
    ASSERT_EQ(1, host.Dispatch(DISPATCH_SPARE_QUERY_4, 0, 0, &config));
}

// The module starts at the given clock with the default callback.
std::unique_ptr<HostedModule> StartedProbe(uint32_t clock = 0, const char* library = "tbprobe") {
    auto host = Probe(library);
    tbhost::StartModule(*host, clock);
    return host;
}

// Each helper builds an expected log entry (opcode, index, value, clock) in the field order Report
// writes.
Call Process(int32_t offset, int32_t frames, uint32_t clock) { return Call(probe::PROCESS, offset, frames, clock); }
Call ProcessAlt(int32_t offset, int32_t frames, uint32_t clock) {
    return Call(probe::PROCESS_ALT, offset, frames, clock);
}
Call Changed_(int32_t pin, int32_t status, uint32_t clock) { return Call(probe::PIN_CHANGED, pin, status, clock); }

}  // namespace

// Checks the record's fields and, on 32-bit builds, its raw layout. It expects a word of 1 at byte
// 40, the object pointer at byte 32, and zero in the first and last byte of each reserved word.
TEST(ModuleRecord, ReadsAsTheInterfaceFixesIt) {
    auto host = Probe();
    const TBModuleRecord* record = host->Record();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
    EXPECT_EQ(0, std::memcmp(bytes, "{PBT", 4));
    EXPECT_EQ(TB_RECORD_MAGIC, record->magic);
    EXPECT_EQ(1, record->fixed_one);
    EXPECT_NE(nullptr, record->dispatcher);
    EXPECT_NE(nullptr, record->process);
    EXPECT_NE(nullptr, record->object);
    for (int32_t word : record->reserved_8) EXPECT_EQ(0, word);
    EXPECT_EQ(0, record->reserved_36);
    for (int32_t word : record->reserved_48) EXPECT_EQ(0, word);
#if INTPTR_MAX == INT32_MAX
    int32_t word40;
    std::memcpy(&word40, bytes + 40, 4);
    EXPECT_EQ(1, word40);
    void* object;
    std::memcpy(&object, bytes + 32, 4);
    EXPECT_EQ(record->object, object);
    for (int offset : {8, 12, 16, 20, 24, 28, 36}) EXPECT_EQ(0, bytes[offset] | bytes[offset + 3]) << offset;
#endif
}

// Each creation must yield its own record and its own object, so two hosts never share module
// state.
TEST(ModuleRecord, EveryCallCreatesAnIndependentModule) {
    auto first = Probe();
    auto second = Probe();
    EXPECT_NE(first->Record(), second->Record());
    EXPECT_NE(first->Record()->object, second->Record()->object);
}

TEST(Dispatcher, AnswersEveryOpcode) {
    struct Case {
        int32_t opcode;
        int32_t index;
        intptr_t current;
        intptr_t earlier;
    };
    // Both builds must give the same answer except for DISPATCH_SDK_VERSION, which is 1000 in the
    // current state and 0 in the earlier one. SPARE_QUERY_4 with a null pointer answers 0 and
    // keeps the default config. Describing pin 9 or -1 answers 0. STARTUP comes last, so every
    // other opcode is answered before start-up.
    const Case cases[] = {
        {DISPATCH_SAMPLE_RATE, 0, 0, 0},   {DISPATCH_BLOCK_SIZE, 0, 0, 0},  {DISPATCH_SPARE_QUERY_4, 0, 0, 0},
        {DISPATCH_SPARE_QUERY_5, 0, 0, 0}, {DISPATCH_DESCRIBE_PIN, 0, 1, 1}, {DISPATCH_DESCRIBE_PIN, 9, 0, 0},
        {DISPATCH_DESCRIBE_PIN, -1, 0, 0}, {DISPATCH_QUEUE_EVENT, 0, 0, 0},  {DISPATCH_RESYNC, 0, 0, 0},
        {DISPATCH_DESCRIBE_MODULE, 0, 1, 1}, {DISPATCH_IS_IDLE, 0, 1, 1},   {DISPATCH_SDK_VERSION, 0, 1000, 0},
        {DISPATCH_SPARE_CALL_12, 0, 0, 0}, {13, 0, 0, 0},                    {99, 0, 0, 0},
        {-1, 0, 0, 0},                     {DISPATCH_STARTUP, 0, 0, 0},
    };
    for (const char* library : {"tbprobe", "tbprobe_earlier"}) {
        const bool earlier = std::strcmp(library, "tbprobe_earlier") == 0;
        auto host = Probe(library);
        TBPinInfo pin_info = TBPinInfo();
        TBModuleInfo module_info = TBModuleInfo();
        for (const Case& c : cases) {
            // The two describe opcodes get real structures to fill, and every other opcode gets
            // null.
            void* ptr = c.opcode == DISPATCH_DESCRIBE_PIN      ? static_cast<void*>(&pin_info)
                        : c.opcode == DISPATCH_DESCRIBE_MODULE ? static_cast<void*>(&module_info)
                                                               : nullptr;
            EXPECT_EQ(earlier ? c.earlier : c.current, host->Dispatch(c.opcode, c.index, 0, ptr))
                << library << " opcode " << c.opcode << " index " << c.index;
        }
        EXPECT_STREQ("Probe", module_info.name);
        // Shutdown answers 1 and leaves the module dead, whichever state it was built with.
        EXPECT_EQ(1, host->Shutdown());
        EXPECT_FALSE(host->Alive());
    }
}

// Null pointers for either describe opcode answer 0. A 0xAB-filled structure must stay
// byte-identical after asking for pin PIN_TOTAL, one past the last pin.
TEST(Dispatcher, DescriptionOfAMissingPinLeavesTheRecordAlone) {
    for (const char* library : {"tbprobe", "tbprobe_earlier"}) {
        auto module = Probe(library);
        EXPECT_EQ(0, module->Dispatch(DISPATCH_DESCRIBE_PIN, 0, 0, nullptr)) << library;
        EXPECT_EQ(0, module->Dispatch(DISPATCH_DESCRIBE_MODULE, 0, 0, nullptr)) << library;
    }
    auto host = Probe();
    TBPinInfo info;
    std::memset(&info, 0xAB, sizeof info);
    TBPinInfo untouched = info;
    EXPECT_EQ(0, host->Dispatch(DISPATCH_DESCRIBE_PIN, probe::PIN_TOTAL, 0, &info));
    EXPECT_EQ(0, std::memcmp(&info, &untouched, sizeof info));
}

// Before any change the module sees a block size of 1024 and a rate of 44100. Settings changed
// between blocks show in the next report bit for bit, so rounding of the rate would fail the test.
TEST(Settings, StoreExactlyWhatTheHostPassed) {
    auto host = StartedProbe();
    probe::Command(*host, 0, probe::REPORT_SETTINGS);
    host->RunBlock(1);
    host->SetSampleRate(48000.123f);
    host->SetBlockSize(37);
    probe::Command(*host, 1, probe::REPORT_SETTINGS);
    host->RunBlock(2);
    EXPECT_EQ((std::vector<Call>{Call(probe::SETTINGS, 1024, FloatBits(44100.0f), 0),
                                 Call(probe::SETTINGS, 37, FloatBits(48000.123f), 1)}),
              CallsOf(*host, {probe::SETTINGS}));
}

// Which pins exist is seen from outside by asking each one to send a status:
// only attached pins reach the host.
std::vector<int32_t> AttachedPins(HostedModule& host, int32_t up_to) {
    // All status commands are stamped at the current clock and run in one one-frame block. Only
    // attached pins produce HOST_OUTPUT_STATUS, so the indices in the log are the attached pins.
    host.ClearCalls();
    for (int32_t pin = 0; pin < up_to; ++pin) probe::Command(host, host.Clock(), probe::SEND_STATUS, pin);
    host.RunBlock(1);
    std::vector<int32_t> pins;
    for (const HostCall& c : host.CallsWith(HOST_OUTPUT_STATUS)) pins.push_back(c.index);
    return pins;
}

TEST(PinTable, BuiltFromDescriptionsAndHostCount) {
    struct Case {
        const char* library;
        int32_t described;
        bool auto_duplicate;
        int32_t host_count;
        std::vector<int32_t> asked;
        std::vector<int32_t> attached;
    };
    // In the current state the SDK asks from pin 0 until an index is refused or reaches the host
    // count, then asks again for the index before it (-1 when nothing was described). It attaches
    // duplicates up to the host count only with the flag set. In the earlier state the SDK asks
    // until a refusal and then asks every described pin again. It attaches up to the host count
    // without the flag, and never fewer than the described pins.
    const Case cases[] = {
        {"tbprobe", 3, false, 3, {0, 1, 2, 3, 2}, {0, 1, 2}},
        {"tbprobe", 3, false, 2, {0, 1, 2, 1}, {0, 1}},
        {"tbprobe", 0, false, 0, {0, -1}, {}},
        {"tbprobe", 4, true, 6, {0, 1, 2, 3, 4, 3}, {0, 1, 2, 3, 4, 5}},
        {"tbprobe", 4, false, 6, {0, 1, 2, 3, 4, 3}, {0, 1, 2, 3}},
        {"tbprobe_earlier", 4, false, 6, {0, 1, 2, 3, 4, 0, 1, 2, 3}, {0, 1, 2, 3, 4, 5}},
        {"tbprobe_earlier", 4, false, 2, {0, 1, 2, 3, 4, 0, 1, 2, 3}, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        auto host = Probe(c.library);
        Configure(*host, c.described, c.auto_duplicate);
        host->SetPinCount(c.host_count);
        host->DescribePins();
        host->ClearCalls();
        host->Startup();
        std::vector<int32_t> asked;
        for (const HostCall& call : host->CallsWith(probe::DESCRIBE_PIN)) asked.push_back(call.index);
        EXPECT_EQ(c.asked, asked) << c.library << " described " << c.described << " count " << c.host_count;
        // Builds with checks stop at a module's own index that is neither
        // described nor in the table, so they probe only those.
        const int32_t probed = TB_CHECKS ? std::max(c.described, static_cast<int32_t>(c.attached.size())) : 8;
        // Commands travel through pin 0, so a module with no described pins or a host count of 0
        // cannot be probed this way.
        if (c.described > 0 && c.host_count > 0) {
            EXPECT_EQ(c.attached, AttachedPins(*host, probed)) << c.library << " described " << c.described;
        }
    }
}

// Pins 0 to 5 are described and FLOAT is the last of them, so with a host count of 8, pins 6 and 7
// are its duplicates. Each keeps its own value, and a Streaming event is stored just like a
// Changed one.
TEST(PinTable, DuplicatedPinsKeepValuesOfTheirOwn) {
    auto host = Probe();
    Configure(*host, probe::FLOAT + 1, true);
    host->SetPinCount(8);
    host->Startup();
    host->ClearCalls();
    host->QueuePinEvent(0, 7, Changed, FloatBits(0.25f));
    host->QueuePinEvent(0, 6, Changed, FloatBits(-3.0f));
    host->QueuePinEvent(0, 7, Streaming, FloatBits(0.5f));
    host->RunBlock(1);
    EXPECT_EQ((std::vector<Call>{Call(probe::PIN_VALUE, 7, FloatBits(0.25f), 0),
                                 Call(probe::PIN_VALUE, 6, FloatBits(-3.0f), 0),
                                 Call(probe::PIN_VALUE, 7, FloatBits(0.5f), 0)}),
              CallsOf(*host, {probe::PIN_VALUE}));
}

// AUDIO_IN is the last described pin, so pins 2 and 3 duplicate it under a host count of 4. The
// current state asks the host once for each duplicate's buffer, and the earlier state asks for
// none.
TEST(PinTable, DuplicatedAudioPinsAskForTheirBufferOnce) {
    for (const char* library : {"tbprobe", "tbprobe_earlier"}) {
        const bool earlier = std::strcmp(library, "tbprobe_earlier") == 0;
        auto host = Probe(library);
        Configure(*host, probe::AUDIO_IN + 1, true);
        host->SetPinCount(4);
        host->ClearCalls();
        host->Startup();
        std::vector<Call> expected_asks;
        if (!earlier) expected_asks = {Call(HOST_PIN_BUFFER, 2, 0, 0), Call(HOST_PIN_BUFFER, 3, 0, 0)};
        EXPECT_EQ(expected_asks, CallsOf(*host, {HOST_PIN_BUFFER})) << library;
        // The current state reads pin 3's own buffer; the earlier one shares
        // the last described pin's variable, the buffer of pin 1.
        host->Buffer(3)[0] = 0.75f;
        host->Buffer(1)[0] = -0.5f;
        probe::Command(*host, 0, probe::READ_PIN, 3);
        host->RunBlock(1);
        const std::vector<HostCall> reads = host->CallsWith(probe::READ);
        ASSERT_EQ(1u, reads.size());
        EXPECT_EQ(FloatBits(earlier ? -0.5f : 0.75f), reads[0].value) << library;
    }
}

// Start-up asks the host only for the sample clock and the pin count. No buffer, connection,
// buffer-clock or status call is made for the described pins.
TEST(PinTable, PinsWithVariablesMakeNoHostCallAtStartup) {
    auto host = Probe();
    host->SetClock(77);
    host->Startup();
    EXPECT_EQ((std::vector<Call>{Call(HOST_SAMPLE_CLOCK, 0, 0, 0), Call(HOST_PIN_COUNT, 0, 0, 0)}),
              CallsOf(*host, {HOST_SAMPLE_CLOCK, HOST_PIN_COUNT, HOST_PIN_BUFFER, HOST_IS_CONNECTED,
                              HOST_BUFFER_CLOCK, HOST_OUTPUT_STATUS}));
}

// Enum values keep their low 16 bits, signed: 65537 gives 1, 65535 gives -1, and -40000 gives
// -40000 + 65536 = 25536. Any non-zero bool reads 1, 256 included, so bools are not truncated to a
// byte. Float bits pass unchanged, -0.0 included. Text, MIDI and audio pins read 0, and only the
// text pin makes a HOST_TEXT_CHANGED call.
TEST(PinValues, StoredByDatatype) {
    struct Case {
        int32_t pin;
        int32_t value;
        int32_t stored;
    };
    const Case cases[] = {
        {probe::ENUM, 65537, 1},   {probe::ENUM, 65535, -1},      {probe::ENUM, -40000, 25536},
        {probe::BOOL, 1, 1},       {probe::BOOL, 256, 1},         {probe::BOOL, -1, 1},
        {probe::BOOL, 0, 0},       {probe::FLOAT, 0x7FC00001, 0x7FC00001},
        {probe::FLOAT, FloatBits(-0.0f), FloatBits(-0.0f)},      {probe::TEXT, 77, 0},
        {probe::MIDI_IN, 5, 0},    {probe::AUDIO_IN, 5, 0},
    };
    for (const Case& c : cases) {
        auto host = StartedProbe();
        host->QueuePinEvent(0, c.pin, Static, c.value);
        host->RunBlock(1);
        EXPECT_EQ((std::vector<Call>{Changed_(c.pin, Static, 0), Call(probe::PIN_VALUE, c.pin, c.stored, 0)}),
                  CallsOf(*host, {probe::PIN_CHANGED, probe::PIN_VALUE}))
            << "pin " << c.pin << " value " << c.value;
        const std::vector<Call> text_calls = CallsOf(*host, {HOST_TEXT_CHANGED});
        const std::vector<Call> expected_text_calls =
            c.pin == probe::TEXT ? std::vector<Call>{Call(HOST_TEXT_CHANGED, probe::TEXT, 77, 0)} : std::vector<Call>{};
        EXPECT_EQ(expected_text_calls, text_calls);
    }
}

// Changed is seen only inside PinChanged and reads 0 afterwards, while Static and Streaming
// persist. The COMMAND pin's own notification appears between the two because probe::Command
// queues it as Changed.
TEST(PinValues, ChangedLastsOnlyForTheNotification) {
    for (int32_t status : {Static, Changed, Streaming}) {
        auto host = StartedProbe();
        host->QueuePinEvent(0, probe::ENUM, status, 3);
        probe::Command(*host, 0, probe::READ_PIN, probe::ENUM);
        host->RunBlock(1);
        EXPECT_EQ((std::vector<Call>{Changed_(probe::ENUM, status, 0), Changed_(probe::COMMAND, Changed, 0),
                                     Call(probe::STATUS, probe::ENUM, status == Changed ? 0 : status, 0)}),
                  CallsOf(*host, {probe::PIN_CHANGED, probe::STATUS}))
            << "status " << status;
    }
}

// The block starts at buffer offset 40 with the module clock at 1000, so ValueAtClock at clock
// 1000 reads element 40. The enum pin reads 0 and unconnected. Only the two audio reads ask the
// host for the buffer clock.
TEST(Pins, ValueAtClockReadsTheSampleAtTheModuleClock) {
    auto host = StartedProbe(1000);
    host->SetConnected(probe::AUDIO_IN, true);
    host->Buffer(probe::AUDIO_IN)[40] = 0.625f;
    probe::Command(*host, 1000, probe::READ_PIN, probe::AUDIO_IN);
    probe::Command(*host, 1000, probe::READ_PIN, probe::AUDIO_OUT);
    probe::Command(*host, 1000, probe::READ_PIN, probe::ENUM);
    host->RunBlock(10, 40);  // element 40 of the buffers stands at clock 1000
    const std::vector<Call> reads = CallsOf(*host, {probe::READ});
    ASSERT_EQ(3u, reads.size());
    EXPECT_EQ(Call(probe::READ, probe::AUDIO_IN, FloatBits(0.625f), 1), reads[0]);
    EXPECT_EQ(Call(probe::READ, probe::ENUM, FloatBits(0.0f), 0), reads[2]);
    // The output buffer holds the host's sentinel, a NaN (quiet once it
    // passed through an x87 register).
    float output_read;
    // The third tuple element is the value field, which holds the output read's raw bits.
    std::memcpy(&output_read, &std::get<2>(reads[1]), sizeof output_read);
    EXPECT_TRUE(std::isnan(output_read));
    EXPECT_EQ(2u, host->CallsWith(HOST_BUFFER_CLOCK).size());
}

// With the clock at 50, a MIDI send with argument 3 at stamp 52 goes out at 55, and the status
// command at 53 sends at 53.
TEST(Pins, SendsGoOutWithValueBeforeClock) {
    auto host = StartedProbe(50);
    probe::Command(*host, 52, probe::SEND_MIDI, 0);
    probe::Command(*host, 52, probe::SEND_MIDI, 3);
    probe::Command(*host, 53, probe::SEND_STATUS, probe::AUDIO_OUT);
    host->RunBlock(8);
    EXPECT_EQ((std::vector<Call>{Call(HOST_OUTPUT_MIDI, probe::MIDI_OUT, probe::kSentMidi, 52),
                                 Call(HOST_OUTPUT_MIDI, probe::MIDI_OUT, probe::kSentMidi, 55),
                                 Call(HOST_OUTPUT_STATUS, probe::AUDIO_OUT, Streaming, 53)}),
              CallsOf(*host, {HOST_OUTPUT_MIDI, HOST_OUTPUT_STATUS}));
}

// Events queued out of stamp order split a ten-frame block starting at offset 5 and clock 100 into
// stretches of 3, 4 and 3 frames. Together the stretches still copy all ten samples. The next
// block starts again at offset 0 with clock 110.
TEST(EventQueue, SplitsTheBlockAtEachEventSample) {
    auto host = StartedProbe(100);
    for (int i = 0; i < 10; ++i) host->Buffer(probe::AUDIO_IN)[5 + i] = static_cast<float>(i + 1);
    host->QueuePinEvent(107, probe::ENUM, Changed, 2);
    host->QueuePinEvent(103, probe::ENUM, Changed, 1);
    host->RunBlock(10, 5);
    EXPECT_EQ((std::vector<Call>{Process(5, 3, 100), Changed_(probe::ENUM, Changed, 103), Process(8, 4, 103),
                                 Changed_(probe::ENUM, Changed, 107), Process(12, 3, 107)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_CHANGED}));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(static_cast<float>(i + 1), host->Buffer(probe::AUDIO_OUT)[5 + i]);
    host->ClearCalls();
    host->RunBlock(4);
    EXPECT_EQ((std::vector<Call>{Process(0, 4, 110)}), CallsOf(*host, {probe::PROCESS}));
}

// An event at the block's first sample is delivered before processing with no empty stretch. An
// event at 110 lies just past the block 100 to 109, so it waits for the next block and keeps the
// module busy until then.
TEST(EventQueue, EventsAtTheBlockStartAndEnd) {
    auto host = StartedProbe(100);
    host->QueuePinEvent(110, probe::ENUM, Changed, 2);
    host->QueuePinEvent(100, probe::ENUM, Changed, 1);
    host->RunBlock(10);
    EXPECT_EQ((std::vector<Call>{Changed_(probe::ENUM, Changed, 100), Process(0, 10, 100)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_CHANGED}));
    EXPECT_EQ(0, host->Dispatch(DISPATCH_IS_IDLE));
    host->ClearCalls();
    host->RunBlock(10);
    EXPECT_EQ((std::vector<Call>{Changed_(probe::ENUM, Changed, 110), Process(0, 10, 110)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_CHANGED}));
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
}

// Events with stamp 5 are delivered in queueing order, MIDI included. The event stamped 9, queued
// second, still comes after all of them.
TEST(EventQueue, EqualStampsKeepTheOrderOfQueueing) {
    auto host = StartedProbe(0);
    host->QueuePinEvent(5, probe::ENUM, Changed, 1);
    host->QueuePinEvent(9, probe::ENUM, Changed, 4);
    host->QueuePinEvent(5, probe::ENUM, Changed, 2);
    host->QueueMidi(5, 0x90, 7);
    host->QueuePinEvent(5, probe::ENUM, Changed, 3);
    host->RunBlock(10);
    EXPECT_EQ((std::vector<Call>{Process(0, 5, 0), Call(probe::PIN_VALUE, probe::ENUM, 1, 0),
                                 Call(probe::PIN_VALUE, probe::ENUM, 2, 0), Call(probe::MIDI, 7, 0x90, 5),
                                 Call(probe::PIN_VALUE, probe::ENUM, 3, 0), Process(5, 4, 5),
                                 Call(probe::PIN_VALUE, probe::ENUM, 4, 0), Process(9, 1, 9)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_VALUE, probe::MIDI}));
}

// Bursts larger than the module's first chunk of queue nodes, queued in time
// order, backwards and shuffled, with many equal stamps: delivery follows
// the stamps and, within a stamp, the order of queueing. Each burst runs
// twice, the second time on recycled nodes.
TEST(EventQueue, BurstsInAnyOrderAreDeliveredByStampThenQueueing) {
    // Each run queues 300 events, spread over 40 samples.
    enum Order { kAscending, kDescending, kShuffled };
    const int32_t kEvents = 300;
    for (Order order : {kAscending, kDescending, kShuffled}) {
        // The order value is attached to any failure, so a message shows which queueing order
        // failed.
        SCOPED_TRACE(order);
        auto host = StartedProbe(1000);
        uint32_t seed = 12345;
        for (int round = 0; round < 2; ++round) {
            std::vector<std::pair<uint32_t, int32_t>> events;  // stamp, sequence
            for (int32_t i = 0; i < kEvents; ++i) {
                // A linear congruential generator with a fixed seed makes every run queue the same
                // stamps.
                seed = seed * 1664525u + 1013904223u;
                events.emplace_back(host->Clock() + (seed >> 16) % 40, i);
            }
            if (order != kShuffled) {
                std::stable_sort(events.begin(), events.end(),
                                 [](const auto& a, const auto& b) { return a.first < b.first; });
                if (order == kDescending) std::reverse(events.begin(), events.end());
            }
            // Sequence numbers are reassigned after reordering, so each event's number is its
            // position in queueing order.
            for (int32_t i = 0; i < kEvents; ++i) events[i].second = i;
            for (const auto& e : events) host->QueueMidi(e.first, e.second);
            host->ClearCalls();
            host->RunBlock(64);
            // A stable sort by stamp of the queueing order yields the expected delivery order.
            std::stable_sort(events.begin(), events.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<Call> expected;
            for (const auto& e : events) expected.emplace_back(probe::MIDI, 0, e.second, e.first);
            EXPECT_EQ(expected, CallsOf(*host, {probe::MIDI}));
            // Every event fell within the 64-frame block, so nothing is left queued.
            EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
        }
    }
}

// After the clock jumps to 500 and a resync, the overdue events at 480 and 490 are both delivered
// at 500, in stamp order, before processing. The event at 600 keeps its stamp and is delivered
// once.
TEST(EventQueue, ResyncBringsOverdueEventsToTheHostClock) {
    auto host = StartedProbe(400);
    host->QueuePinEvent(490, probe::ENUM, Changed, 2);
    host->QueuePinEvent(600, probe::ENUM, Changed, 3);
    host->QueuePinEvent(480, probe::ENUM, Changed, 1);
    host->SetClock(500);
    host->Dispatch(DISPATCH_RESYNC);
    host->RunBlock(10);
    EXPECT_EQ((std::vector<Call>{Call(probe::PIN_VALUE, probe::ENUM, 1, 0), Call(probe::PIN_VALUE, probe::ENUM, 2, 0),
                                 Process(0, 10, 500)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_VALUE}));
    EXPECT_EQ((std::vector<Call>{Changed_(probe::ENUM, Changed, 500), Changed_(probe::ENUM, Changed, 500)}),
              CallsOf(*host, {probe::PIN_CHANGED}));
    host->ClearCalls();
    host->SetClock(600);
    host->RunBlock(100);
    host->RunBlock(1);
    EXPECT_EQ((std::vector<Call>{Changed_(probe::ENUM, Changed, 600)}), CallsOf(*host, {probe::PIN_CHANGED}));
}

// The module is idle before start-up. An event a million samples ahead makes it busy until a
// resync and a block at that clock deliver it.
TEST(EventQueue, IdleOnlyWhileNothingIsQueued) {
    auto host = Probe();
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
    host->Startup();
    host->QueueMidi(1000000, 0x80);
    EXPECT_EQ(0, host->Dispatch(DISPATCH_IS_IDLE));
    host->SetClock(1000000);
    host->Dispatch(DISPATCH_RESYNC);
    host->RunBlock(1);
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
}

// A call scheduled at the current clock (103, argument 0) runs before the stretch starting there.
// The one scheduled at 102 with argument 5 runs at 107. Neither runs again in the second block.
TEST(EventQueue, ScheduledCallRunsOnceAtItsClock) {
    auto host = StartedProbe(100);
    probe::Command(*host, 102, probe::SCHEDULE, 5);
    probe::Command(*host, 103, probe::SCHEDULE, 0);
    host->RunBlock(10);
    host->RunBlock(10);
    EXPECT_EQ((std::vector<Call>{Process(0, 2, 100), Process(2, 1, 102), Call(probe::CALL, 0, 0, 103),
                                 Process(3, 4, 103), Call(probe::CALL, 0, 0, 107), Process(7, 3, 107),
                                 Process(0, 10, 110)}),
              CallsOf(*host, {probe::PROCESS, probe::CALL}));
}

// Selection holds across the block boundary: the alternate function chosen at 104 also processes
// the first two frames of the next block, until the main function returns at 112.
TEST(EventQueue, ProcessingFunctionSwitchesAtTheNextStretch) {
    auto host = StartedProbe(100);
    for (int i = 0; i < 10; ++i) host->Buffer(probe::AUDIO_IN)[i] = 1.0f;
    probe::Command(*host, 104, probe::SELECT_ALT);
    probe::Command(*host, 112, probe::SELECT_MAIN);
    host->RunBlock(10);
    host->RunBlock(3);
    EXPECT_EQ((std::vector<Call>{Process(0, 4, 100), ProcessAlt(4, 6, 104), ProcessAlt(0, 2, 110),
                                 Process(2, 1, 112)}),
              CallsOf(*host, {probe::PROCESS, probe::PROCESS_ALT}));
}

// Two unknown type numbers, plus call and function events whose pointer is not the module's, still
// split the block at stamp 3. They report nothing and leave the queue empty.
TEST(EventQueue, UnknownTypesAndForeignCallsAreConsumedWithoutEffect) {
    auto host = StartedProbe(0);
    int marker = 0;
    for (int32_t type : {1, 5, int32_t(EVENT_CALL), int32_t(EVENT_FUNCTION)})
        host->QueueEvent(TbEvent{3, type, 1, 2, &marker, nullptr});
    host->RunBlock(10);
    EXPECT_EQ((std::vector<Call>{Process(0, 3, 0), Process(3, 7, 3)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_CHANGED, probe::MIDI, probe::CALL}));
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
}

// Events are ordered by their distance from the clock, not by raw value. From 0xFFFFFFF8 the
// stamps lie 4, 6 and 10 samples ahead, and 0xFFFFFFF8 + 10 wraps to 2.
TEST(EventQueue, OrdersEventsAcrossTheWrapOfTheClock) {
    auto host = StartedProbe(0xFFFFFFF8u);
    host->QueuePinEvent(2, probe::ENUM, Changed, 3);
    host->QueuePinEvent(0xFFFFFFFEu, probe::ENUM, Changed, 2);
    host->QueuePinEvent(0xFFFFFFFCu, probe::ENUM, Changed, 1);
    host->RunBlock(16);
    EXPECT_EQ((std::vector<Call>{Process(0, 4, 0xFFFFFFF8u), Call(probe::PIN_VALUE, probe::ENUM, 1, 0),
                                 Process(4, 2, 0xFFFFFFFCu), Call(probe::PIN_VALUE, probe::ENUM, 2, 0),
                                 Process(6, 4, 0xFFFFFFFEu), Call(probe::PIN_VALUE, probe::ENUM, 3, 0),
                                 Process(10, 6, 2)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_VALUE}));
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
}

// Bursts queued in any order around the wrap of the clock, dense ones with
// many equal stamps and sparse ones whose stamps share the queue's index
// slots, over blocks of varied length and jumps of the host's clock: every
// event is delivered at its stamp (or at the clock a resync moved it to),
// by stamp and then by order of queueing, as a plain sorted list predicts.
TEST(EventQueue, ShuffledBurstsAcrossTheWrapFollowASortedList) {
    struct Queued {
        uint32_t stamp;
        int32_t sequence;
    };
    // Starting 512 samples below the wrap makes the clock wrap during the 60 rounds.
    auto host = StartedProbe(0xFFFFFE00u);
    uint32_t seed = 777;
    auto random = [&seed](uint32_t range) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    std::vector<Queued> queued;  // in the order of delivery
    std::vector<Call> expected;
    int32_t sequence = 0;
    for (int round = 0; round < 60; ++round) {
        const uint32_t clock = host->Clock();
        // A spread of 12 gives dense bursts with many equal stamps, and 400 gives sparse ones that
        // may reach past the block.
        const uint32_t spread = random(2) == 0 ? 12 : 400;
        for (uint32_t i = random(90); i > 0; --i) {
            const uint32_t stamp = clock + random(spread);
            // An entry is inserted before the first queued one farther from the clock, so it
            // follows every equal stamp. Distances are compared unsigned, from the clock, so
            // stamps past the wrap sort after earlier ones.
            const auto later = std::find_if(queued.begin(), queued.end(),
                                            [&](const Queued& q) { return q.stamp - clock > stamp - clock; });
            queued.insert(later, Queued{stamp, sequence});
            host->QueueMidi(stamp, sequence++);
        }
        // In about one round in six, the clock jumps up to 49 samples ahead with a resync. The
        // expected list then moves every stamp the jump left behind (negative signed distance) to
        // the new clock.
        if (random(6) == 0) {
            const uint32_t moved = clock + random(50);
            host->SetClock(moved);
            host->Dispatch(DISPATCH_RESYNC);
            for (Queued& q : queued)
                if (static_cast<int32_t>(q.stamp - moved) < 0) q.stamp = moved;
        }
        const uint32_t start = host->Clock();
        const uint32_t frames = 1 + random(150);
        // Entries closer to the block's start than its frame count are due in this block, and they
        // leave the list in delivery order.
        for (; !queued.empty() && queued.front().stamp - start < frames; queued.erase(queued.begin()))
            expected.emplace_back(probe::MIDI, 0, queued.front().sequence, queued.front().stamp);
        host->RunBlock(static_cast<int32_t>(frames));
    }
    // These checks confirm the run crossed the wrap and queued enough events to stress the queue.
    EXPECT_LT(host->Clock(), 0xFFFFFE00u) << "the clock has wrapped";
    EXPECT_LT(2000, sequence);
    EXPECT_EQ(expected, CallsOf(*host, {probe::MIDI}));
}

// A scheduled call at 100 and events at 50 and 70 are still queued at shutdown, so shutdown must
// free them all.
TEST(EventQueue, EventsStillQueuedAtShutdownAreFreed) {
    // The sanitizer build reports a leak if the nodes or the call are lost.
    auto host = StartedProbe(0);
    probe::Command(*host, 0, probe::SCHEDULE, 100);
    host->QueueMidi(50, 0x90);
    host->RunBlock(1);
    host->QueuePinEvent(70, probe::ENUM, Changed, 1);
    EXPECT_EQ(0, host->Dispatch(DISPATCH_IS_IDLE));
    EXPECT_EQ(1, host->Shutdown());
}

// With a host count of 3, only pins 0 to 2 exist. Reading pin 5 reports 0 and unconnected despite
// SetConnected. The status on pin 7, the MIDI send, the event for pin 20 and an EVENT_PIN event
// whose pointer field holds -1 make no host call.
TEST(InertPins, PinsTheTableDoesNotHoldDoNothing) {
    auto host = Probe();
    host->SetPinCount(3);
    host->Startup();
    host->ClearCalls();
    host->SetConnected(5, true);
    probe::Command(*host, 0, probe::READ_PIN, 5);
    probe::Command(*host, 0, probe::SEND_STATUS, 7);
    probe::Command(*host, 0, probe::SEND_MIDI, 0);  // MIDI Out is pin 3, past the host's count
    host->QueuePinEvent(0, 20, Changed, 1);
    host->QueueEvent(TbEvent{0, EVENT_PIN, Changed, 1, reinterpret_cast<void*>(intptr_t(-1)), nullptr});
    host->RunBlock(4);
    EXPECT_EQ((std::vector<Call>{Call(probe::READ, 5, 0, 0), Call(probe::STATUS, 5, 0, 0)}),
              CallsOf(*host, {probe::READ, probe::STATUS, HOST_IS_CONNECTED, HOST_OUTPUT_STATUS,
                              HOST_OUTPUT_MIDI, HOST_BUFFER_CLOCK}));
    EXPECT_EQ(3u, CallsOf(*host, {probe::PIN_CHANGED}).size());  // the three commands only
}

#if !TB_CHECKS
// A pin event queued before start-up is refused: left queued, its stamp
// would count from a clock that start-up replaces, and the module could
// never fall idle. Events queued after start-up run as stamped.
TEST(EventQueue, APinEventBeforeStartupIsRefused) {
    // The pin event queued before start-up leaves the module idle. After starting at 0x90000000,
    // an event two samples later is delivered inside the four-frame block.
    auto host = Probe();
    host->QueuePinEvent(0, probe::ENUM, Changed, 1);
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
    tbhost::StartModule(*host, 0x90000000u);
    host->QueuePinEvent(0x90000002u, probe::ENUM, Changed, 2);
    host->RunBlock(4);
    EXPECT_EQ((std::vector<Call>{Call(probe::PIN_VALUE, probe::ENUM, 2, 0)}), CallsOf(*host, {probe::PIN_VALUE}));
    EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
}

// Without checks a module's own index past its pins reaches the inert pin.
TEST(InertPins, AModulesOwnIndexPastItsPinsIsInert) {
    // Reading pin 200 reports 0 and unconnected instead of stopping the test.
    auto host = StartedProbe();
    probe::Command(*host, 0, probe::READ_PIN, 200);
    host->RunBlock(4);
    EXPECT_EQ((std::vector<Call>{Call(probe::READ, 200, 0, 0)}), CallsOf(*host, {probe::READ}));
}
#endif

// With no host callback, describe, start-up, commands, MIDI, blocks, resync and shutdown all still
// answer, the log stays empty, and module info is still filled.
TEST(InertPins, ANullHostCallbackRunsThroughEverything) {
    for (const char* library : {"tbprobe", "tbprobe_earlier"}) {
        auto host = Probe(library, false);
        TBModuleInfo info = TBModuleInfo();
        EXPECT_EQ(1, host->Dispatch(DISPATCH_DESCRIBE_MODULE, 0, 0, &info));
        host->Dispatch(DISPATCH_STARTUP);
        probe::Command(*host, 0, probe::READ_PIN, 1);
        host->QueueMidi(3, 0x90);
        host->RunBlock(64);
        host->Dispatch(DISPATCH_RESYNC);
        host->RunBlock(64, 100);
        EXPECT_EQ(1, host->Dispatch(DISPATCH_IS_IDLE));
        EXPECT_TRUE(host->Calls().empty());
        EXPECT_EQ(1, host->Shutdown());
    }
}

#if TB_CHECKS

// GoogleTest's regular expressions differ between POSIX and Windows.
#if GTEST_USES_SIMPLE_RE
#define ANY_LINE "line \\d+"
#else
// The POSIX regular-expression syntax is used where GoogleTest does not use its simple syntax.
#define ANY_LINE "line [0-9]+"
#endif

// The report names the file whose line it gives (a source spans several
// files), and the function to break on to find the module's own call.
#define IN_FILE(name) " \\(in tb_sdk/" name "\\.cpp\\)\n.*break on tb_check_failed"

// The threadsafe style re-runs the test binary for each death, so no state leaks from one case
// into the next.
TEST(ChecksDeathTest, ReportTheExpressionSourceAndLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            auto host = Probe();
            host->QueuePinEvent(0, probe::ENUM, Changed, 1);
            host->RunBlock(1);
        },
        "m_pins != 0, file tb_sdk/TBModule_base, " ANY_LINE IN_FILE("TBModule_base"));
    // Refused at queueing, before any block.
    EXPECT_DEATH(Probe()->QueuePinEvent(0, probe::ENUM, Changed, 1), "m_pins != 0, file tb_sdk/TBModule_base, " ANY_LINE IN_FILE("TBModule_base"));
    // A pin index the module does not describe is its own miscount.
    EXPECT_DEATH(
        {
            auto host = StartedProbe();
            probe::Command(*host, 0, probe::READ_PIN, 200);
            host->RunBlock(1);
        },
        "index < m_pin_count, file tb_sdk/TBModule_base, " ANY_LINE IN_FILE("TBModuleCore"));
    // Both a zero-length and a negative block stop at the check on sampleFrames.
    EXPECT_DEATH(StartedProbe()->RunBlock(0), "sampleFrames > 0, file tb_sdk/TBModule_base, " ANY_LINE IN_FILE("TBModule_base"));
    EXPECT_DEATH(StartedProbe()->RunBlock(-5), "sampleFrames > 0, file tb_sdk/TBModule_base, " ANY_LINE IN_FILE("TBModule_base"));
    // A stamp one sample before the clock is refused at queueing, before any block runs.
    EXPECT_DEATH(
        {
            auto host = StartedProbe(100);
            host->QueuePinEvent(99, probe::ENUM, Changed, 1);
        },
        "p_event->time_stamp >= SampleClock\\(\\), file tb_sdk/TBModule_base, " ANY_LINE IN_FILE("TBModule_base"));
    EXPECT_DEATH(
        {
            auto host = StartedProbe(100);
            probe::Command(*host, 100, probe::SEND_MIDI_PAST);
            host->RunBlock(1);
        },
        "sampleclock >= m_module->SampleClock\\(\\), file tb_sdk/TBPin, " ANY_LINE IN_FILE("TBPin"));
}

#else

// Without checks, the pre-start-up event is dropped and the empty and negative blocks do nothing,
// so only the two-frame block reports. The event stamped 95 is delivered at 100 before processing,
// and the past MIDI send goes out at its command's clock of 102.
TEST(ChecksOff, BrokenHostObligationsHaveSoundOutcomes) {
    auto early = Probe();
    early->QueuePinEvent(0, probe::ENUM, Changed, 1);  // before startup: dropped
    early->RunBlock(0);                                // empty block: nothing runs
    early->RunBlock(-3);
    early->RunBlock(2);
    EXPECT_EQ((std::vector<Call>{Process(0, 2, 0)}), CallsOf(*early, {probe::PROCESS, probe::PIN_CHANGED}));

    auto host = StartedProbe(100);
    host->QueuePinEvent(95, probe::ENUM, Changed, 1);  // in the past: due now
    probe::Command(*host, 102, probe::SEND_MIDI_PAST);        // into the past: sent at the clock
    host->RunBlock(4);
    EXPECT_EQ((std::vector<Call>{Changed_(probe::ENUM, Changed, 100), Process(0, 2, 100),
                                 Changed_(probe::COMMAND, Changed, 102),
                                 Call(HOST_OUTPUT_MIDI, probe::MIDI_OUT, probe::kSentMidi, 102), Process(2, 2, 102)}),
              CallsOf(*host, {probe::PROCESS, probe::PIN_CHANGED, HOST_OUTPUT_MIDI}));
}

#endif
