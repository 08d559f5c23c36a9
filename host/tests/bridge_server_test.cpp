// The runner's end of the bridge, driven through in-memory streams: a
// bridged module must meet exactly the host stand-in a local one meets.
#include "host/bridge/BridgeServer.h"
#include "host/hosting/ModuleDescription.h"
#include "host/loading/LibraryShelf.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>

namespace {

using tbhost::HostCall;
using tbhost::WireReader;
using tbhost::WireWriter;

std::string LibraryPath(const std::string& module) {
    return tbhost::ExecutableDirectory() + tbhost::LibraryFileName(module);
}

// Serves the requests, one message each, and answers the reply bodies.
std::vector<std::vector<unsigned char>> Serve(const std::string& path, const std::vector<WireWriter>& requests) {
    // The requests are first encoded into one byte stream, as a host would send them, so that
    // ServeModule reads real framed messages.
    std::vector<unsigned char> in;
    const tbhost::ByteMover collect = [&in](void* bytes, size_t size) {
        in.insert(in.end(), static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + size);
        return true;
    };
    // SendMessage frames each request, so the server can tell where one request ends and the next
    // begins.
    for (const WireWriter& request : requests) tbhost::SendMessage(collect, request);
    size_t at = 0;
    const tbhost::ByteMover read = [&](void* bytes, size_t size) {
        // Comparing against the remaining bytes avoids overflow, because at never exceeds
        // in.size(). A read past the end fails, and that failure is what ends the server's session
        // and the reply loop below.
        if (size > in.size() - at) return false;
        std::memcpy(bytes, in.data() + at, size);
        at += size;
        return true;
    };
    std::vector<unsigned char> out;
    // The server's replies build up here, in the same framing that the requests used.
    const tbhost::ByteMover write = [&out](void* bytes, size_t size) {
        out.insert(out.end(), static_cast<unsigned char*>(bytes), static_cast<unsigned char*>(bytes) + size);
        return true;
    };
    // ServeModule returns only once read fails, after it has handled every request in the stream.
    tbhost::ServeModule(path, read, write);
    std::vector<std::vector<unsigned char>> replies;
    // The read mover is reused to parse the replies: at is rewound and in is replaced by the
    // output. Because the lambda captured both by reference, it now walks the reply bytes.
    at = 0;
    in = out;
    for (std::vector<unsigned char> body; tbhost::ReceiveMessage(read, &body);) replies.push_back(body);
    return replies;
}

// Each request starts with its one-byte code. The caller appends the operands that the code takes.
WireWriter Request(tbhost::BridgeRequest code) {
    WireWriter request;
    request.U8(code);
    return request;
}

// One step of a host's script, done alike on a local module and over the
// bridge.
struct Step {
    // A Run step reuses time_stamp as the frame count and pin as the buffer offset. Its status and
    // value go unused.
    enum Kind { PinEvent, Midi, Run } kind;
    uint32_t time_stamp;  // events; for Run the frame count
    int32_t pin;          // events; for Run the buffer offset
    // Used only by PinEvent steps.
    int32_t status;
    // The pin event's value, or the whole MIDI word for a Midi step.
    int32_t value;
};

// The inputs of a block: a ramp that differs from pin to pin and block to block.
float InputSample(int32_t pin, size_t step, int32_t j) {
    // The modulo keeps the ramp in 0..100, so samples lie between -0.5 and 0.5. For example, pin
    // 0, step 2, j 0 gives 26 % 101 = 26, which becomes 0.26 - 0.5 = -0.24.
    return 0.01f * static_cast<float>((j * 7 + static_cast<int32_t>(step) * 13 + pin * 29) % 101) - 0.5f;
}

struct Outcome {
    std::vector<std::vector<float>> outputs;  // one per block, all output pins in turn
    std::vector<HostCall> calls;
};

// Host calls whose pointer is this process's own address are left out.
void KeepComparable(const std::vector<HostCall>& calls, std::vector<HostCall>* kept) {
    // Appends rather than replacing, so the calls of successive replies gather in their order.
    for (const HostCall& c : calls)
        if (c.opcode != HOST_PIN_BUFFER) kept->push_back(c);
}

// The setup order (rate, block size, connections, startup) matches the requests RunBridged sends,
// so both paths see the same sequence.
Outcome RunLocally(const std::string& module, const std::vector<Step>& script) {
    std::string error;
    const std::unique_ptr<tbhost::ModuleKind> kind = tbhost::ModuleKind::Load(LibraryPath(module), &error);
    std::unique_ptr<tbhost::HostedModule> host = kind->NewInstance();
    const std::vector<TBPinInfo> pins = host->DescribePins();
    host->SetSampleRate(48000.0f);
    host->SetBlockSize(256);
    for (int32_t pin : tbhost::AudioPins(pins, false)) host->SetConnected(pin, true);
    host->Startup();
    Outcome outcome;
    for (size_t s = 0; s < script.size(); ++s) {
        const Step& step = script[s];
        if (step.kind == Step::PinEvent) host->QueuePinEvent(step.time_stamp, step.pin, step.status, step.value);
        if (step.kind == Step::Midi) host->QueueMidi(step.time_stamp, step.value);
        if (step.kind != Step::Run) continue;
        // For example, the step {Run, 30, 17} fills and reads indices 17 through 46 of each pin's
        // buffer.
        const int32_t frames = static_cast<int32_t>(step.time_stamp);
        // The pins listed for false are filled before the run and the pins listed for true are
        // read after it, so these act as the inputs.
        for (int32_t pin : tbhost::AudioPins(pins, false))
            for (int32_t j = 0; j < frames; ++j) host->Buffer(pin)[step.pin + j] = InputSample(pin, s, j);
        host->RunBlock(frames, step.pin);
        std::vector<float> block;
        // One block holds each output pin's frames in turn, the same layout the bridged reply
        // uses.
        for (int32_t pin : tbhost::AudioPins(pins, true))
            block.insert(block.end(), host->Buffer(pin) + step.pin, host->Buffer(pin) + step.pin + frames);
        outcome.outputs.push_back(block);
    }
    // Calls are collected after Shutdown, so calls made during shutdown are compared too, matching
    // the kShutdown reply.
    host->Shutdown();
    KeepComparable(host->Calls(), &outcome.calls);
    return outcome;
}

// Builds the whole session as one request list, serves it in a single pass, then parses one reply
// per request in order.
Outcome RunBridged(const std::string& module, const std::vector<Step>& script) {
    std::string error;
    const std::unique_ptr<tbhost::ModuleKind> kind = tbhost::ModuleKind::Load(LibraryPath(module), &error);
    // A local instance is made only to learn the pins, so that the request operands and the reply
    // sizes can be laid out.
    const std::vector<TBPinInfo> pins = kind->NewInstance()->DescribePins();
    // kCreate has to come first, as the bad-request test checks.
    std::vector<WireWriter> requests = {Request(tbhost::kCreate), Request(tbhost::kDescribe)};
    requests.push_back(Request(tbhost::kSetSampleRate));
    requests.back().F32(48000.0f);
    requests.push_back(Request(tbhost::kSetBlockSize));
    requests.back().I32(256);
    for (int32_t pin : tbhost::AudioPins(pins, false)) {
        requests.push_back(Request(tbhost::kSetConnected));
        requests.back().I32(pin);
        requests.back().U8(1);
    }
    requests.push_back(Request(tbhost::kStartup));
    std::vector<std::pair<size_t, int32_t>> runs;  // reply index, frames
    for (size_t s = 0; s < script.size(); ++s) {
        const Step& step = script[s];
        if (step.kind == Step::Run) {
            const int32_t frames = static_cast<int32_t>(step.time_stamp);
            // The request's index before it is pushed equals its reply index, because each request
            // gets exactly one reply.
            runs.push_back({requests.size(), frames});
            requests.push_back(Request(tbhost::kRunBlock));
            requests.back().I32(frames);
            requests.back().I32(step.pin);
            for (int32_t pin : tbhost::AudioPins(pins, false))
                for (int32_t j = 0; j < frames; ++j) requests.back().F32(InputSample(pin, s, j));
            continue;
        }
        requests.push_back(Request(tbhost::kQueueEvent));
        // A kQueueEvent carries the time stamp, then the event kind, then three words. For MIDI
        // these are the word, 0 and 0; for a pin event they are the status, the value and the pin.
        requests.back().U32(step.time_stamp);
        requests.back().I32(step.kind == Step::Midi ? EVENT_MIDI : EVENT_PIN);
        requests.back().I32(step.kind == Step::Midi ? step.value : step.status);
        requests.back().I32(step.kind == Step::Midi ? 0 : step.value);
        requests.back().I32(step.kind == Step::Midi ? 0 : step.pin);
    }
    requests.push_back(Request(tbhost::kShutdown));
    const std::vector<std::vector<unsigned char>> replies = Serve(LibraryPath(module), requests);
    Outcome outcome;
    EXPECT_EQ(requests.size(), replies.size());
    size_t next_run = 0;
    for (size_t r = 0; r < replies.size(); ++r) {
        WireReader reply(replies[r]);
        // Each reply starts with a result code, then a count of host calls and the calls
        // themselves, and then any results the request has.
        EXPECT_EQ(tbhost::kOk, reply.U8()) << "reply " << r;
        std::vector<HostCall> calls;
        for (uint32_t n = reply.U32(); n > 0; --n) calls.push_back(reply.Call());
        KeepComparable(calls, &outcome.calls);
        // A run reply's output floats follow its calls. For example, two output pins and 64 frames
        // make 128 floats.
        if (next_run < runs.size() && runs[next_run].first == r) {
            std::vector<float> block(tbhost::AudioPins(pins, true).size() * static_cast<size_t>(runs[next_run].second));
            reply.Floats(block.data(), static_cast<int32_t>(block.size()));
            outcome.outputs.push_back(block);
            ++next_run;
        }
    }
    return outcome;
}

// Comparing bit patterns demands exact identity: +0 and -0 differ, and two identical NaNs match.
std::vector<uint32_t> Bits(const std::vector<float>& samples) {
    std::vector<uint32_t> bits(samples.size());
    for (size_t k = 0; k < samples.size(); ++k) std::memcpy(&bits[k], &samples[k], sizeof bits[k]);
    return bits;
}

// ASSERT on the counts stops the comparison before indexing past the shorter list.
void ExpectSame(const Outcome& local, const Outcome& bridged) {
    ASSERT_EQ(local.outputs.size(), bridged.outputs.size());
    for (size_t b = 0; b < local.outputs.size(); ++b)
        EXPECT_EQ(Bits(local.outputs[b]), Bits(bridged.outputs[b])) << "block " << b;
    ASSERT_EQ(local.calls.size(), bridged.calls.size());
    for (size_t c = 0; c < local.calls.size(); ++c) {
        const HostCall& l = local.calls[c];
        const HostCall& r = bridged.calls[c];
        EXPECT_EQ(l.opcode, r.opcode) << "call " << c;
        EXPECT_EQ(l.index, r.index) << "call " << c;
        EXPECT_EQ(l.value, r.value) << "call " << c;
        // For these two opcodes ptr carries a number, such as the MIDI clock checked in the resync
        // test, rather than an address, so it can be compared across processes.
        if (l.opcode == HOST_OUTPUT_STATUS || l.opcode == HOST_OUTPUT_MIDI) {
            EXPECT_EQ(l.ptr, r.ptr) << "call " << c;
        }
    }
}

}  // namespace

// The last run uses offset 17, which checks that the bridge places both the input and the output
// samples at the requested offset.
TEST(BridgeServer, AnAudioModuleGivesTheSameBitsAndCallsAsALocalOne) {
    const std::vector<Step> script = {
        {Step::PinEvent, 0, 0, Streaming, 0}, {Step::PinEvent, 0, 1, Changed, 0}, {Step::Run, 64, 0, 0, 0},
        {Step::PinEvent, 64, 1, Static, 0},   {Step::Run, 100, 0, 0, 0},          {Step::Run, 30, 17, 0, 0},
    };
    const Outcome local = RunLocally("thresher", script);
    // Makes sure the call comparison is not vacuous.
    EXPECT_FALSE(local.calls.empty());
    ExpectSame(local, RunBridged("thresher", script));
}

TEST(BridgeServer, AMidiModuleSendsTheSameMessagesAtTheSameClocks) {
    const std::vector<Step> script = {
        {Step::Midi, 3, 0, 0, 0x403C90},  {Step::Midi, 10, 0, 0, 0x003C80}, {Step::Run, 32, 0, 0, 0},
        {Step::Midi, 40, 0, 0, 0x7F3C91}, {Step::Run, 32, 0, 0, 0},
    };
    const Outcome local = RunLocally("sievo", script);
    int32_t sent = 0;
    // Counts the MIDI outputs so that the comparison cannot pass with none sent.
    for (const HostCall& call : local.calls) sent += call.opcode == HOST_OUTPUT_MIDI ? 1 : 0;
    EXPECT_GT(sent, 0);
    ExpectSame(local, RunBridged("sievo", script));
}

TEST(BridgeServer, TheDescriptionIsTheLibrarysOwn) {
    const std::vector<std::vector<unsigned char>> replies =
        Serve(LibraryPath("reelix"), {Request(tbhost::kCreate), Request(tbhost::kDescribe)});
    ASSERT_EQ(2u, replies.size());
    WireReader created(replies[0]);
    EXPECT_EQ(tbhost::kOk, created.U8());
    // The call count is read and discarded without reading any calls, so this relies on these two
    // replies carrying none.
    created.U32();
    EXPECT_EQ(1, created.U8()) << "reelix is of the factory revision";
    WireReader described(replies[1]);
    EXPECT_EQ(tbhost::kOk, described.U8());
    described.U32();
    // The bridged description arrives as JSON text. Both descriptions are turned back into JSON
    // before comparing, so field order and formatting do not matter.
    const tbhost::ModuleDescription bridged = tbhost::DescriptionFromJson(nlohmann::json::parse(described.Text()));
    std::string error;
    const tbhost::ModuleDescription local = tbhost::Describe(*tbhost::ModuleKind::Load(LibraryPath("reelix"), &error));
    EXPECT_EQ(tbhost::DescriptionToJson(local), tbhost::DescriptionToJson(bridged));
    EXPECT_EQ("TZ_Reelix2", bridged.name);
    EXPECT_EQ(14u, bridged.pins.size());
}

// A failed request gets an error reply with the reason, and the session
// serves the next one.
TEST(BridgeServer, BadRequestsAreAnsweredWithTheReason) {
    // An offset of capacity - 10 with 64 frames would run 54 samples past the end of the buffers.
    WireWriter outside = Request(tbhost::kRunBlock);
    outside.I32(64);
    outside.I32(tbhost::HostedModule::kBufferCapacity - 10);
    // kSetConnected takes a pin and a flag byte. This request gives only the pin.
    WireWriter truncated = Request(tbhost::kSetConnected);
    truncated.I32(0);
    WireWriter unknown;
    unknown.U8(200);
    const struct {
        std::string library;
        std::vector<WireWriter> requests;
        const char* says;  // in the reply to the last request but one
    } cases[] = {
        {LibraryPath("thresher"),
         {Request(tbhost::kStartup), Request(tbhost::kCreate)},
         "first request must be kCreate"},
        {LibraryPath("no_such_module"), {Request(tbhost::kCreate), Request(tbhost::kCreate)}, "cannot load"},
        {LibraryPath("tbbroken_noentry"),
         {Request(tbhost::kCreate), Request(tbhost::kCreate)},
         "exports no module entry"},
        {LibraryPath("thresher"),
         {Request(tbhost::kCreate), outside, Request(tbhost::kStartup)},
         "outside the pin buffers"},
        {LibraryPath("thresher"), {Request(tbhost::kCreate), truncated, Request(tbhost::kStartup)}, "ends early"},
        {LibraryPath("thresher"),
         {Request(tbhost::kCreate), unknown, Request(tbhost::kStartup)},
         "unknown bridge request 200"},
    };
    for (const auto& c : cases) {
        const std::vector<std::vector<unsigned char>> replies = Serve(c.library, c.requests);
        ASSERT_EQ(c.requests.size(), replies.size()) << c.says;
        // Each case's failing request is second to last; the last request checks that the session
        // still answers.
        WireReader failed(replies[replies.size() - 2]);
        EXPECT_EQ(tbhost::kError, failed.U8()) << c.says;
        // An error reply still carries its host calls before the reason text, so they must be
        // skipped.
        for (uint32_t n = failed.U32(); n > 0; --n) failed.Call();
        EXPECT_NE(std::string::npos, failed.Text().find(c.says)) << c.says;
        // Only thresher loads, so its follow-up request succeeds. With the other libraries kCreate
        // fails again.
        const bool created = c.library == LibraryPath("thresher");
        EXPECT_EQ(created ? tbhost::kOk : tbhost::kError, WireReader(replies.back()).U8()) << c.says;
    }
}

namespace {

WireWriter ClockRequest(tbhost::BridgeRequest code, uint32_t clock) {
    WireWriter request = Request(code);
    request.U32(clock);
    return request;
}

// The reply's host calls, after its result code; the results follow in it.
std::vector<HostCall> RepliedCalls(WireReader& reply) {
    EXPECT_EQ(tbhost::kOk, reply.U8());
    std::vector<HostCall> calls;
    for (uint32_t n = reply.U32(); n > 0; --n) calls.push_back(reply.Call());
    return calls;
}

}  // namespace

// A patch host's requests: the clock to start at, whether anything is
// queued, and a resync that brings an overdue message to the new clock.
TEST(BridgeServer, ClockIdleAndResyncReachTheModule) {
    WireWriter midi = Request(tbhost::kQueueEvent);
    // Event time 1100, the MIDI kind, the word, and two zero operands, in the kQueueEvent layout.
    for (int32_t word : {1100, static_cast<int32_t>(EVENT_MIDI), 0x00403C91, 0, 0}) midi.I32(word);
    WireWriter run = Request(tbhost::kRunBlock);
    run.I32(64);
    run.I32(0);
    const std::vector<std::vector<unsigned char>> replies =
        Serve(LibraryPath("sievo"),
              {Request(tbhost::kCreate), Request(tbhost::kDescribe), ClockRequest(tbhost::kSetClock, 1000),
               Request(tbhost::kStartup), midi, Request(tbhost::kIsIdle), ClockRequest(tbhost::kResync, 1200), run,
               Request(tbhost::kIsIdle)});
    // One reply for each of the nine requests.
    ASSERT_EQ(replies.size(), 9u);
    WireReader busy(replies[5]);
    RepliedCalls(busy);
    // The IsIdle result is a byte: 0 while the message stamped 1100 is still queued.
    EXPECT_EQ(0, busy.U8()) << "a message is queued";
    WireReader ran(replies[7]);
    std::vector<HostCall> sent;
    for (const HostCall& call : RepliedCalls(ran))
        if (call.opcode == HOST_OUTPUT_MIDI) sent.push_back(call);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0x00403C91);
    // The message stamped 1100 is due before the resync clock of 1200, so it goes out at 1200
    // instead.
    EXPECT_EQ(static_cast<uint32_t>(sent[0].ptr), 1200u) << "the overdue message comes at the resync's clock";
    WireReader idle(replies[8]);
    RepliedCalls(idle);
    // After the run has delivered the message, nothing remains queued.
    EXPECT_EQ(1, idle.U8());
}
