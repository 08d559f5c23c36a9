// The factory revision of the SDK, driven through the factory probe's real
// entries by the host stand-in.
#include "host/testing/CallTrace.h"
#include "probe_host.h"

#include <gtest/gtest.h>

#include <cstring>

using tbhost::Call;
using tbhost::CallsOf;
using tbhost::FloatBits;
using tbhost::HostCall;
using tbhost::HostedModule;

namespace {

// Every test here resolves this library's exports, so all of them drive the factory probe.
const char kLibrary[] = "tbprobe_factory";

// Makes one module of kind 0 through the library's make entry, and the context ends up in the
// record's host_context. A refused creation returns null, which is why the defaults switch is
// guarded.
std::unique_ptr<HostedModule> Make(int32_t context = 0, bool with_callback = true) {
    auto host = HostedModule::CreateFactory(tbhost::ShelvedMakeModule(kLibrary), 0, TB_MODULE_TYPE_OBJECT, context,
                                            with_callback);
    // The probe records every event: the traces hold only what a test sends.
    if (host != nullptr) host->SendDefaultsAtStartup(false);
    return host;
}

// Assumes creation succeeds, since the start dereferences the result unchecked.
std::unique_ptr<HostedModule> Started(uint32_t clock = 0) {
    auto host = Make();
    tbhost::StartModule(*host, clock);
    return host;
}

// Hands an event straight to the module, as a host that keeps no pin values.
void Deliver(HostedModule& host, TbEvent event) {
    host.FactoryRecord()->event_entry(host.FactoryRecord()->object, &event);
}

}  // namespace

TEST(FactoryEntry, DescribesKindZeroOnlyAndAlwaysWritesTheFlags) {
    const TBGetModulePropertiesEntry properties = tbhost::ShelvedGetModuleProperties(kLibrary);
    TBModuleInfo info = TBModuleInfo();
    EXPECT_EQ(1, properties(0, &info));
    EXPECT_STREQ("Probe", info.name);
    EXPECT_STREQ("tb_sdk probe", info.id);
    EXPECT_STREQ("Reports what the SDK does.", info.about);
    EXPECT_EQ(2080, info.flags);
    // Refused indices answer 0 yet still get the flags. Comparing the text pointers with the
    // sentinel by identity shows that none of them was written.
    for (int32_t index : {1, -1, 7}) {
        TBModuleInfo other = TBModuleInfo();
        const char* sentinel = "untouched";
        other.name = other.id = other.about = sentinel;
        EXPECT_EQ(0, properties(index, &other)) << index;
        EXPECT_EQ(2080, other.flags);
        EXPECT_EQ(sentinel, other.name);
        EXPECT_EQ(sentinel, other.id);
        EXPECT_EQ(sentinel, other.about);
    }
}

// Type 2, type 0 and kind 1 are each refused with null. Two accepted creations yield distinct
// objects, so each call makes its own instance.
TEST(FactoryEntry, MakesOnlyTypeOneOfKindZero) {
    const TBMakeModuleEntry make = tbhost::ShelvedMakeModule(kLibrary);
    EXPECT_EQ(nullptr, HostedModule::CreateFactory(make, 0, 2));
    EXPECT_EQ(nullptr, HostedModule::CreateFactory(make, 1, 1));
    EXPECT_EQ(nullptr, HostedModule::CreateFactory(make, 0, 0));
    auto first = HostedModule::CreateFactory(make, 0, 1);
    auto second = HostedModule::CreateFactory(make, 0, 1);
    ASSERT_NE(nullptr, first);
    ASSERT_NE(nullptr, second);
    EXPECT_NE(first->FactoryRecord()->object, second->FactoryRecord()->object);
}

TEST(FactoryRecord, ReadsAsTheInterfaceFixesIt) {
    auto host = Make(0x5EED);
    const TBFactoryRecord* record = host->FactoryRecord();
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(record);
    // The record opens with these four bytes, compared raw rather than through a field.
    EXPECT_EQ(0, std::memcmp(bytes, "{PBT", 4));
    EXPECT_EQ(1, record->fixed_one);
    EXPECT_EQ(0x5EED, record->host_context);
    EXPECT_NE(nullptr, record->object);
    EXPECT_EQ(0, record->reserved_16);
    EXPECT_NE(nullptr, record->dispatcher);
    EXPECT_NE(nullptr, record->event_entry);
    for (int32_t word : record->reserved_32) EXPECT_EQ(0, word);
#if INTPTR_MAX == INT32_MAX
    int32_t words[3];
    std::memcpy(words, bytes + 4, sizeof words);
    EXPECT_EQ(1, words[0]);
    EXPECT_EQ(0x5EED, words[1]);
    void* object;
    std::memcpy(&object, bytes + 12, 4);
    EXPECT_EQ(record->object, object);
#endif
    // The empty processing function stands in the record until Startup()
    // selects the probe's own.
    const TBFactoryProcess empty = record->process;
    ASSERT_NE(nullptr, empty);
    // Running the empty function for 16 samples must leave the call trace untouched.
    empty(record->object, 0, 16);
    EXPECT_TRUE(host->Calls().empty());
    host->Startup();
    EXPECT_NE(empty, host->FactoryRecord()->process);
}

TEST(FactoryDispatcher, AnswersEveryOpcode) {
    auto host = Make();
    TBPinInfo pin = TBPinInfo();
    TBModuleInfo info = TBModuleInfo();
    probe::Config config = {1, 1};
    TbEvent event = {0, EVENT_MIDI, 0x90, 0, nullptr, nullptr};
    const struct {
        int32_t opcode;
        int32_t index;
        void* ptr;
        intptr_t answer;
    } cases[] = {
        {DISPATCH_SAMPLE_RATE, 0, nullptr, 0},  {DISPATCH_BLOCK_SIZE, 0, nullptr, 0},
        {DISPATCH_SPARE_QUERY_4, 0, &config, 0}, {DISPATCH_SPARE_QUERY_5, 0, &config, 0},
        {DISPATCH_DESCRIBE_PIN, 0, &pin, 1},    {DISPATCH_DESCRIBE_PIN, probe::PIN_TOTAL, &pin, 0},
        {DISPATCH_DESCRIBE_PIN, 0, nullptr, 0},
        {DISPATCH_QUEUE_EVENT, 0, &event, 0},   {DISPATCH_RESYNC, 0, nullptr, 0},
        {DISPATCH_DESCRIBE_MODULE, 0, &info, 0}, {DISPATCH_IS_IDLE, 0, nullptr, 0},
        {DISPATCH_SDK_VERSION, 0, nullptr, 0},  {13, 0, nullptr, 0},
        {-1, 0, nullptr, 0},                    {DISPATCH_STARTUP, 0, nullptr, 0},
        {DISPATCH_SPARE_CALL_12, 0, nullptr, 0},
    };
    // Only DESCRIBE_PIN with an index below probe::PIN_TOTAL and a non-null pin answers 1. The
    // out-of-range index, the null pointer and the unknown opcodes 13 and -1 all answer 0.
    for (const auto& c : cases)
        EXPECT_EQ(c.answer, host->Dispatch(c.opcode, c.index, 0, c.ptr)) << "opcode " << c.opcode;
    EXPECT_EQ(nullptr, info.name);  // the description travels through the export only
    // Shutdown still answers 1 after the startup and the other calls in the table.
    EXPECT_EQ(1, host->Shutdown());
}

TEST(FactoryProcessing, TheHostLearnsOfEveryRealSwitchOnce) {
    auto host = Make();
    host->Startup();
    EXPECT_EQ(1u, host->CallsWith(HOST_PROCESS_CHANGED).size());
    host->ClearCalls();
    // Commands at 2, 4 and 6 split the 8-sample block into 2-sample runs. The switches at 2 and 6
    // are each reported once, the repeat at 4 splits without a report, and the duplicate at 6 adds
    // neither a split nor a report.
    probe::Command(*host, 2, probe::SELECT_ALT);
    probe::Command(*host, 4, probe::SELECT_ALT);
    probe::Command(*host, 6, probe::SELECT_MAIN);
    probe::Command(*host, 6, probe::SELECT_MAIN);
    host->RunBlock(8);
    EXPECT_EQ((std::vector<Call>{Call(probe::PROCESS, 0, 2, 0), Call(HOST_PROCESS_CHANGED, 0, 0, 0),
                                 Call(probe::PROCESS_ALT, 2, 2, 2), Call(probe::PROCESS_ALT, 4, 2, 4),
                                 Call(HOST_PROCESS_CHANGED, 0, 0, 0), Call(probe::PROCESS, 6, 2, 6)}),
              CallsOf(*host, {probe::PROCESS, probe::PROCESS_ALT, HOST_PROCESS_CHANGED}));
}

TEST(FactoryEvents, PinEventsCarryTheStatusAlone) {
    auto host = Started(100);
    // Through a host that keeps no values: the SDK stores nothing itself.
    Deliver(*host, TbEvent{100, EVENT_PIN, Changed, 77, reinterpret_cast<void*>(intptr_t(probe::ENUM)), nullptr});
    Deliver(*host, TbEvent{100, EVENT_PIN, Streaming, 1, reinterpret_cast<void*>(intptr_t(probe::TEXT)), nullptr});
    EXPECT_EQ((std::vector<Call>{Call(probe::PIN_CHANGED, probe::ENUM, Changed, 100),
                                 Call(probe::PIN_VALUE, probe::ENUM, 0, 0),
                                 Call(probe::PIN_CHANGED, probe::TEXT, Streaming, 100),
                                 Call(probe::PIN_VALUE, probe::TEXT, 0, 0)}),
              CallsOf(*host, {probe::PIN_CHANGED, probe::PIN_VALUE, HOST_TEXT_CHANGED}));
    // Through the host stand-in, which keeps the variables current.
    host->ClearCalls();
    host->QueuePinEvent(103, probe::FLOAT, Changed, FloatBits(0.125f));
    // The read runs after the FLOAT event on the same stamp and sees Static, because Notify drops
    // Changed back after PinChanged.
    probe::Command(*host, 103, probe::READ_PIN, probe::FLOAT);
    host->RunBlock(8);
    const int32_t command = probe::CommandValue(probe::READ_PIN, probe::FLOAT);
    EXPECT_EQ((std::vector<Call>{Call(probe::PIN_CHANGED, probe::FLOAT, Changed, 103),
                                 Call(probe::PIN_VALUE, probe::FLOAT, FloatBits(0.125f), 0),
                                 Call(probe::PIN_CHANGED, probe::COMMAND, Changed, 103),
                                 Call(probe::PIN_VALUE, probe::COMMAND, command, 0),
                                 Call(probe::STATUS, probe::FLOAT, Static, 0)}),
              CallsOf(*host, {probe::PIN_CHANGED, probe::PIN_VALUE, probe::STATUS}));
}

TEST(FactoryEvents, MidiKeepsItsStampWhateverTheHostClock) {
    auto host = Started(10);
    // Delivered while the host's clock is 10, the message keeps stamp 12345. Of param2 0x10005,
    // only the low 16 bits, 5, reach the probe.
    Deliver(*host, TbEvent{12345, EVENT_MIDI, 0x7F3C91, 0x10005, nullptr, nullptr});
    EXPECT_EQ((std::vector<Call>{Call(probe::MIDI, 5, 0x7F3C91, 12345)}), CallsOf(*host, {probe::MIDI}));
}

TEST(FactoryEvents, ScheduledFunctionsComeBackThroughTheHost) {
    auto host = Started(200);
    // The command at 201 schedules a call 5 samples on. It arrives at 206 after one
    // HOST_POST_EVENT round trip that leaves nothing pending.
    probe::Command(*host, 201, probe::SCHEDULE, 5);
    host->RunBlock(10);
    EXPECT_EQ((std::vector<Call>{Call(probe::CALL, 0, 0, 206)}), CallsOf(*host, {probe::CALL}));
    const std::vector<HostCall> posted = host->CallsWith(HOST_POST_EVENT);
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(0u, host->PendingEvents());
    // A function the module never scheduled is not called.
    host->ClearCalls();
    int not_code = 0;
    // An EVENT_FUNCTION pointer the module never posted, the unknown type 1 and an EVENT_CALL with
    // a foreign pointer each produce no delivery.
    Deliver(*host, TbEvent{210, EVENT_FUNCTION, 0, 0, &not_code, nullptr});
    Deliver(*host, TbEvent{210, 1, 0, 0, &not_code, nullptr});
    Deliver(*host, TbEvent{210, EVENT_CALL, 0, 0, &not_code, nullptr});
    EXPECT_TRUE(CallsOf(*host, {probe::CALL, probe::PIN_CHANGED, probe::MIDI}).empty());
}

TEST(FactoryPins, NoTableWithoutPinsAndModuleCodeStillRuns) {
    for (bool with_callback : {true, false}) {
        auto host = Make(0, with_callback);
        // With no pins there is no table, so startup asks for neither the sample clock nor a pin
        // buffer. Commands naming output pins then cause no host output, connection query or pin
        // event, with and without the host callback.
        host->SetPinCount(0);
        host->Startup();
        EXPECT_TRUE(host->CallsWith(HOST_SAMPLE_CLOCK).empty());
        EXPECT_TRUE(host->CallsWith(HOST_PIN_BUFFER).empty());
        host->ClearCalls();
        probe::Command(*host, 0, probe::SEND_STATUS, probe::AUDIO_OUT);
        host->Dispatch(DISPATCH_SPARE_CALL_12, probe::AUDIO_OUT);
        host->Dispatch(DISPATCH_SPARE_CALL_12, probe::MIDI_OUT);
        host->RunBlock(32);
        host->RunBlock(32, 16);
        EXPECT_TRUE(CallsOf(*host, {HOST_OUTPUT_STATUS, HOST_OUTPUT_MIDI, HOST_IS_CONNECTED, probe::PIN_CHANGED})
                        .empty());
        // Shutdown answers 1 in both cases.
        EXPECT_EQ(1, host->Shutdown());
    }
}

TEST(FactoryPins, SendMidiHasNoClockCheck) {
    auto host = Started(500);
    // The stamp 400 lies 100 samples before the start clock 500, yet the expected call carries it
    // unchanged instead of moved up to the module's clock.
    host->SetClock(400);  // the host may answer any clock; MIDI still goes out
    host->Dispatch(DISPATCH_SPARE_CALL_12, probe::MIDI_OUT);
    EXPECT_EQ((std::vector<Call>{Call(HOST_OUTPUT_MIDI, probe::MIDI_OUT, probe::kSentMidi, 400)}),
              CallsOf(*host, {HOST_OUTPUT_MIDI}));
}
