// The patch engine's rules on small hand-made patches of scripted
// instances, which record everything the engine does to them.
#include "host/patching/Patch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

namespace {

using tbhost::HostCall;
using tbhost::PatchEvent;
using tbhost::PatchInstance;
using tbhost::PatchWire;

// Indices into FakePins, in the same order; kPinCount sizes each fake's buffer and connection
// tables.
enum Pins : int32_t { kAudioIn, kMidiIn, kText, kAudioOut, kMidiOut, kPinCount };

TBPinInfo Pin(int32_t direction, int32_t datatype, const char* name) {
    // Value-initialised, so every field not set here is zero.
    TBPinInfo info = TBPinInfo();
    info.direction = direction;
    info.datatype = datatype;
    info.name = name;
    return info;
}

const std::vector<TBPinInfo>& FakePins() {
    // Built once and returned by reference, so every fake and every PatchInstance gets the same
    // list.
    static const std::vector<TBPinInfo> pins = {Pin(DIR_IN, DT_AUDIO, "in"), Pin(DIR_IN, DT_MIDI, "midi in"),
                                                Pin(DIR_IN, DT_TEXT, "text"), Pin(DIR_OUT, DT_AUDIO, "out"),
                                                Pin(DIR_OUT, DT_MIDI, "midi out")};
    return pins;
}

// What the engine did to a scripted instance, in the order it did it.
struct Seen {
    std::string what;  // "event", "midi", "run", "resync", "text"
    uint32_t clock;
    // For an event, a is the pin and b the status; for MIDI, a is the message; for a run, a is the
    // frame count and b the offset.
    int32_t a;
    int32_t b;
};

// An instance with pins `FakePins`: its audio output is its audio input
// plus `level`; it sends the scripted output calls when a processing call
// covers their clocks, and asks to sleep after every call when `sleepy`.
class FakeModule : public tbhost::ModuleInstance {
public:
    // Each pin gets its own zeroed buffer of the host's capacity.
    explicit FakeModule(float level = 0.0f, bool sleepy = false) : m_level(level), m_sleepy(sleepy) {
        for (auto& buffer : m_buffers) buffer.assign(tbhost::HostedModule::kBufferCapacity, 0.0f);
    }

    // Sent when the clock is reached: HOST_OUTPUT_STATUS or HOST_OUTPUT_MIDI.
    void Send(int32_t opcode, int32_t pin, int32_t value, uint32_t clock) {
        // The clock travels in the call's ptr field, and RunBlock reads it back to decide when to
        // send the call.
        m_script.push_back(HostCall{opcode, pin, value, static_cast<intptr_t>(clock), 0.0f, 0});
    }
    const std::vector<Seen>& Log() const { return m_log; }
    std::vector<Seen> LogOf(const std::string& what) const {
        std::vector<Seen> found;
        for (const Seen& seen : m_log)
            if (seen.what == what) found.push_back(seen);
        return found;
    }
    const float* SharedInput() const { return m_shared; }
    // .at throws for a pin outside kPinCount instead of reading past the table.
    bool Connected(int32_t pin) const { return m_connected.at(static_cast<size_t>(pin)); }

    const std::vector<TBPinInfo>& DescribePins() override { return FakePins(); }
    void SetSampleRate(float) override {}
    void SetBlockSize(int32_t) override {}
    void SetPinCount(int32_t) override {}
    void SetConnected(int32_t pin, bool connected) override { m_connected.at(static_cast<size_t>(pin)) = connected; }
    // Logs "text:" plus the text at the current clock, so LogOf("text") never finds these entries.
    void SetText(int32_t pin, const std::string& text) override { m_log.push_back({"text:" + text, m_clock, pin, 0}); }
    void SetClock(uint32_t clock) override { m_clock = clock; }
    void Startup() override {}
    float* Buffer(int32_t pin) override {
        // Once the engine has shared another instance's buffer, the audio input reads from that
        // buffer instead of the fake's own.
        if (pin == kAudioIn && m_shared != nullptr) return const_cast<float*>(m_shared);
        return m_buffers.at(static_cast<size_t>(pin)).data();
    }
    bool ShareInput(int32_t, const float* buffer) override {
        // Accepts every share and keeps only the pointer, which the test compares with the
        // source's output buffer.
        m_shared = buffer;
        return true;
    }
    void QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) override {
        m_log.push_back({"event", time_stamp, pin, status});
        m_last_value = value;
        // Queued stamps keep IsIdle false until a processing call moves the clock past them.
        m_queued.push_back(time_stamp);
    }
    void QueueMidi(uint32_t time_stamp, int32_t message) override {
        m_log.push_back({"midi", time_stamp, message, 0});
        m_queued.push_back(time_stamp);
    }
    void RunBlock(int32_t frames, int32_t offset) override {
        m_log.push_back({"run", m_clock, frames, offset});
        const float* in = Buffer(kAudioIn) + offset;
        float* out = Buffer(kAudioOut) + offset;
        // Output is input plus level only over [offset, offset + frames), so samples outside the
        // call keep their earlier values.
        for (int32_t j = 0; j < frames; ++j) out[j] = in[j] + m_level;
        for (const HostCall& call : m_script)
            if (static_cast<uint32_t>(call.ptr) - m_clock < static_cast<uint32_t>(frames)) m_calls.push_back(call);
        m_clock += static_cast<uint32_t>(frames);
        m_queued.erase(std::remove_if(m_queued.begin(), m_queued.end(),
                                      [this](uint32_t stamp) { return static_cast<int32_t>(stamp - m_clock) < 0; }),
                       m_queued.end());
        // The sleep request comes after the script's calls, and a sleepy fake makes it after every
        // call.
        if (m_sleepy) m_calls.push_back(HostCall{HOST_SLEEP, 0, 0, 0, 0.0f, 0});
    }
    void Resync(uint32_t clock) override {
        m_clock = clock;
        m_log.push_back({"resync", clock, 0, 0});
    }
    bool IsIdle() override { return m_queued.empty(); }
    intptr_t Shutdown() override { return 1; }
    const std::vector<HostCall>& Calls() const override { return m_calls; }
    void ClearCalls() override { m_calls.clear(); }

    int32_t LastValue() const { return m_last_value; }

private:
    float m_level;
    bool m_sleepy;
    uint32_t m_clock = 0;
    std::vector<std::vector<float>> m_buffers = std::vector<std::vector<float>>(kPinCount);
    std::vector<bool> m_connected = std::vector<bool>(kPinCount, false);
    const float* m_shared = nullptr;
    std::vector<HostCall> m_script;
    std::vector<HostCall> m_calls;
    std::vector<Seen> m_log;
    std::vector<uint32_t> m_queued;
    int32_t m_last_value = 0;
};

// A patch of fake instances that the test keeps looking at.
struct FakePatch {
    std::vector<PatchInstance> instances;
    // Raw pointers to the fakes are kept because instances is moved into the engine; moving the
    // owning pointers does not move the fakes themselves.
    std::vector<FakeModule*> fakes;

    FakeModule& Add(const std::string& name, float level = 0.0f, bool sleepy = false) {
        auto module = std::make_unique<FakeModule>(level, sleepy);
        fakes.push_back(module.get());
        PatchInstance instance;
        instance.name = name;
        instance.module = std::move(module);
        instance.pins = FakePins();
        instances.push_back(std::move(instance));
        // Reached through fakes because module has already been moved from.
        return *fakes.back();
    }
};

// Keeps the audio each instance's output gave, block after block.
class Recorder : public tbhost::PatchObserver {
public:
    // Audio is not given a count, so the block's count is kept here for it.
    void BlockStarted(int64_t, int32_t count, uint32_t) override { m_count = count; }
    // Each instance's samples are appended block by block; the pin is ignored, which works for
    // fakes with a single audio output.
    void Audio(size_t instance, int32_t, const float* samples) override {
        if (audio.size() <= instance) audio.resize(instance + 1);
        audio[instance].insert(audio[instance].end(), samples, samples + m_count);
    }
    std::vector<std::vector<float>> audio;

private:
    int32_t m_count = 0;
};

tbhost::PatchOptions Options(int64_t length, int32_t block_size = 64, uint32_t start_clock = 0) {
    tbhost::PatchOptions options;
    options.length = length;
    options.block_size = block_size;
    options.start_clock = start_clock;
    return options;
}

// Wires a to sum, b to sum and a to copy: copy has a single wire and so shares a's output buffer,
// while sum's two wires are added (1 + 2 = 3) and it shares nothing.
TEST(PatchEngine, RunsInDependencyOrderSharingOneWireAndSummingSeveral) {
    FakePatch patch;
    FakeModule& sum = patch.Add("sum");
    FakeModule& a = patch.Add("a", 1.0f);
    FakeModule& b = patch.Add("b", 2.0f);
    FakeModule& copy = patch.Add("copy");
    tbhost::Patch engine(std::move(patch.instances),
                         {{1, kAudioOut, 0, kAudioIn}, {2, kAudioOut, 0, kAudioIn}, {1, kAudioOut, 3, kAudioIn}},
                         Options(100));
    // The expected order puts both sources before both readers.
    EXPECT_EQ(engine.Order(), (std::vector<size_t>{1, 2, 0, 3}));
    Recorder recorder;
    engine.Run(recorder);
    EXPECT_EQ(copy.SharedInput(), a.Buffer(kAudioOut));
    EXPECT_EQ(sum.SharedInput(), nullptr);
    // Only wired pins are marked connected: sum's MIDI input has no wire.
    EXPECT_TRUE(sum.Connected(kAudioIn) && a.Connected(kAudioOut) && !sum.Connected(kMidiIn));
    EXPECT_EQ(recorder.audio[0], std::vector<float>(100, 3.0f));
    EXPECT_EQ(recorder.audio[3], std::vector<float>(100, 1.0f));
    EXPECT_TRUE(engine.Warnings().empty());
    (void)b;
}

TEST(PatchEngine, ForwardsStatusesAndMidiAtTheirClockInTheSameBlock) {
    FakePatch patch;
    FakeModule& source = patch.Add("source", 0.25f);
    FakeModule& other = patch.Add("other");
    FakeModule& sink = patch.Add("sink");
    // Scripted calls use absolute clocks, and the block starts at 1000, so all four fall in the
    // first 64-sample block.
    source.Send(HOST_OUTPUT_STATUS, kAudioOut, Streaming, 1010);
    source.Send(HOST_OUTPUT_MIDI, kMidiOut, 0x90, 1020);
    other.Send(HOST_OUTPUT_MIDI, kMidiOut, 0x80, 1020);
    other.Send(HOST_OUTPUT_MIDI, kMidiOut, 0x81, 1005);
    // The sink's own MIDI event is stamped 20, relative to the start clock, and is logged at 1020
    // as 112 (0x70).
    patch.instances[2].events.push_back(PatchEvent{20, kMidiIn, true, 0, 0x70, ""});
    // Wire order puts "other" first among equal clocks.
    tbhost::Patch engine(std::move(patch.instances),
                         {{1, kMidiOut, 2, kMidiIn}, {0, kMidiOut, 2, kMidiIn}, {0, kAudioOut, 2, kAudioIn}},
                         Options(64, 64, 1000));
    Recorder recorder;
    engine.Run(recorder);
    // Own events first, then the forwarded ones by clock and, at equal
    // clocks, by wire; all of them before the block runs.
    std::vector<std::string> order;
    for (const Seen& seen : sink.Log())
        order.push_back(seen.what + " " + std::to_string(seen.a) + "@" + std::to_string(seen.clock));
    // 129 is other's 0x81 at 1005 and 0 is the audio input pin the status reaches at 1010; at 1020
    // other's 0x80 (128) comes before source's 0x90 (144) because other's wire is listed first,
    // and the sink's own event leads although its clock is 1020.
    EXPECT_EQ(order, (std::vector<std::string>{"midi 112@1020", "midi 129@1005", "event 0@1010", "midi 128@1020",
                                               "midi 144@1020", "run 64@1000"}));
    // The forwarded status keeps the source's Streaming, and the value handed over equals the bits
    // of 0.25, the level the source adds to its silent input.
    EXPECT_EQ(sink.LogOf("event").at(0).b, Streaming);
    EXPECT_EQ(sink.LastValue(), tbhost::FloatBits(0.25f));
}

TEST(PatchEngine, CarriesALoopOneBlockLateAndWarnsOnce) {
    FakePatch patch;
    FakeModule& a = patch.Add("a", 1.0f);
    patch.Add("b", 10.0f);
    // Sent at clock 5 in block 0; the MIDI self-loop delivers it one block later, at 5 + 8 = 13.
    a.Send(HOST_OUTPUT_MIDI, kMidiOut, 0x90, 5);
    tbhost::Patch engine(std::move(patch.instances),
                         {{0, kAudioOut, 1, kAudioIn}, {1, kAudioOut, 0, kAudioIn}, {0, kMidiOut, 0, kMidiIn}},
                         Options(24, 8));
    // The constructor warns once for each of the two loops and names every pin along it.
    ASSERT_EQ(engine.Warnings().size(), 2u);
    EXPECT_EQ(engine.Warnings()[0], "a loop is carried one block late: a.in -> a.out -> b.in -> b.out -> a.in");
    EXPECT_EQ(engine.Warnings()[1], "a loop is carried one block late: a.midi in -> a.midi out -> a.midi in");
    Recorder recorder;
    engine.Run(recorder);
    // a = b (8 samples late) + 1, b = a + 10.
    const std::vector<float> expected_a = {1,  1,  1,  1,  1,  1,  1,  1,  12, 12, 12, 12,
                                           12, 12, 12, 12, 23, 23, 23, 23, 23, 23, 23, 23};
    // Block 0 sees b's silence, so a = 0 + 1 = 1 and b = 11; block 1 gives a = 11 + 1 = 12 and b =
    // 22; block 2 gives a = 23.
    EXPECT_EQ(recorder.audio[0], expected_a);
    const std::vector<Seen> midi = a.LogOf("midi");
    ASSERT_EQ(midi.size(), 1u);
    EXPECT_EQ(midi[0].clock, 13u);
}

TEST(PatchEngine, SleepHoldsOutputsAndWakesWithResyncBeforeTheEvent) {
    for (bool sleep : {true, false}) {
        FakePatch patch;
        // Level 0.5 on a silent input, with a request to sleep after every call; the Changed
        // status at 70 falls in the third 32-sample block.
        FakeModule& sleeper = patch.Add("sleeper", 0.5f, true);
        patch.instances[0].events.push_back(PatchEvent{70, kAudioIn, false, Changed, 0, ""});
        tbhost::PatchOptions options = Options(192, 32);
        options.sleep = sleep;
        tbhost::Patch engine(std::move(patch.instances), {}, options);
        Recorder recorder;
        engine.Run(recorder);
        // Held outputs must match what the running module gives, so both settings yield 192
        // samples of 0.5.
        EXPECT_EQ(recorder.audio[0], std::vector<float>(192, 0.5f));
        const std::vector<Seen> runs = sleeper.LogOf("run");
        // Six blocks of 32 make 192 samples, and each block is either called or saved.
        EXPECT_EQ(engine.Counters().calls + engine.Counters().calls_saved, 6);
        if (!sleep) {
            EXPECT_EQ(runs.size(), 6u);
            EXPECT_TRUE(sleeper.LogOf("resync").empty());
            continue;
        }
        // Block 0 runs and asks to sleep; block 2 (samples 64..95) holds the
        // event at 70 and wakes it.
        EXPECT_EQ(engine.Counters().calls_saved, 4);
        const std::vector<Seen>& log = sleeper.Log();
        ASSERT_EQ(log.size(), 4u);
        EXPECT_EQ(log[0].what, "run");
        // Resync sets the clock to the block start 64 before the event at 70 is queued, so the run
        // after it also starts at 64.
        EXPECT_EQ(log[1].what, "resync");
        EXPECT_EQ(log[1].clock, 64u);
        EXPECT_EQ(log[2].what, "event");
        EXPECT_EQ(log[2].clock, 70u);
        EXPECT_EQ(log[3].what, "run");
        EXPECT_EQ(log[3].clock, 64u);
    }
}

TEST(PatchEngine, SplitsABlockWhereAnOwnTextChanges) {
    FakePatch patch;
    FakeModule& reader = patch.Add("reader");
    // Texts at 0 and 10 from start clock 100; the change at 10 splits the single 32-sample block.
    patch.instances[0].events = {PatchEvent{0, kText, false, Changed, 0, "one"},
                                 PatchEvent{10, kText, false, Changed, 0, "two"}};
    tbhost::Patch engine(std::move(patch.instances), {}, Options(32, 32, 100));
    Recorder recorder;
    engine.Run(recorder);
    const std::vector<Seen>& log = reader.Log();
    std::vector<std::string> order;
    for (const Seen& seen : log) order.push_back(seen.what + "@" + std::to_string(seen.clock));
    // Each part gets its text, then the status, then the call: one part at 100 and one at 110.
    EXPECT_EQ(order, (std::vector<std::string>{"text:one@100", "event@100", "run@100", "text:two@110", "event@110",
                                               "run@110"}));
}

TEST(PatchEngine, RefusesWiresThatJoinNoOutputToAnInputOfItsDatatype) {
    // Instance 5 and pin 17 do not exist in a patch of two five-pin instances; the last two cases
    // join MIDI to audio and audio to text.
    const std::vector<std::pair<PatchWire, std::string>> cases = {
        {{0, kAudioOut, 5, kAudioIn}, "names no instance"},
        {{0, 17, 1, kAudioIn}, "names a pin"},
        {{0, kAudioIn, 1, kAudioIn}, "a.in -> b.in starts at no output"},
        {{0, kAudioOut, 1, kAudioOut}, "ends at no input"},
        {{0, kMidiOut, 1, kAudioIn}, "joins pins of different datatypes"},
        {{0, kAudioOut, 1, kText}, "joins pins of different datatypes"},
    };
    for (const auto& wrong : cases) {
        FakePatch patch;
        patch.Add("a");
        patch.Add("b");
        try {
            // A fresh patch is built per case because the constructor takes the instances by move,
            // and it must throw invalid_argument before any run.
            tbhost::Patch engine(std::move(patch.instances), {wrong.first}, Options(10));
            ADD_FAILURE() << "accepted: " << wrong.second;
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(wrong.second), std::string::npos) << e.what();
        }
    }
}

}  // namespace
