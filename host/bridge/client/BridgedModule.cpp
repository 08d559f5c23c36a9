/*
 * Implements ModuleInstance by forwarding each call as one bridge request to a runner child
 * process and decoding the reply. The constructor starts the runner, creates the module and
 * fetches its description. From that description it builds the pin list both ends use to choose
 * which audio buffers travel. Exchange is the single path for every request. It sends the request,
 * receives into m_reply and accumulates the reported host calls in m_calls. It turns a runner that
 * ended, timed out or reported failure into std::runtime_error. Audio buffers live locally and are
 * copied across on each RunBlock.
 */
#include "host/bridge/client/BridgedModule.h"

#include "host/tool/runners/Runners.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace tbtool {

using tbhost::WireReader;
using tbhost::WireWriter;

namespace {

// The first call starts the runner, and wine's first start on a machine
// makes its configuration, which takes far longer than any call into a
// module should; so it gets at least this long.
const double kStartupSeconds = 60.0;

std::vector<std::string> ServeCommand(tbhost::LibraryPlatform platform, const std::string& path,
                                      const std::string& runner) {
    RunnerLaunch launch = RunnerFor(platform, path, runner);
    // Appends the serve verb and the library path, so the command ends with these two arguments;
    // Exchange counts back from the end on that basis.
    launch.command.insert(launch.command.end(), {"serve", launch.library});
    return launch.command;
}

WireWriter Request(tbhost::BridgeRequest code) {
    WireWriter request;
    request.U8(code);
    return request;
}

TBPinInfo PinInfo(const tbhost::PinDescription& pin) {
    TBPinInfo info = TBPinInfo();
    info.direction = pin.direction;
    info.datatype = pin.datatype;
    // These pointers point into the PinDescription's strings, which must outlive the TBPinInfo
    // unchanged. An absent optional text becomes nullptr.
    info.name = pin.name.c_str();
    info.default_value = pin.default_value ? pin.default_value->c_str() : nullptr;
    info.datatype_extra = pin.datatype_extra ? pin.datatype_extra->c_str() : nullptr;
    info.flags = pin.flags;
    return info;
}

}  // namespace

BridgedModule::BridgedModule(tbhost::LibraryPlatform platform, const std::string& path, const std::string& runner,
                             double time_limit_seconds)
    : m_path(path), m_command(ServeCommand(platform, path, runner)),
      m_child(m_command, ChildStderr::Shared, std::max(time_limit_seconds, kStartupSeconds)) {
    // The child was started with a limit of at least kStartupSeconds, so creation gets that long.
    // The caller's own limit applies only from the next call on.
    Exchange(Request(tbhost::kCreate), "starting the runner and creating a module");
    m_child.SetTimeLimit(time_limit_seconds);
    WireReader description = Exchange(Request(tbhost::kDescribe), "describing the module");
    try {
        // A malformed description becomes a runtime_error naming the library.
        m_description = tbhost::DescriptionFromJson(nlohmann::json::parse(description.Text()));
    } catch (const nlohmann::json::exception& e) {
        throw std::runtime_error("the runner's description of " + m_path + " is no JSON: " + e.what());
    }
    // m_description is complete before m_pins is built and stays unchanged afterwards, since
    // m_pins points into its strings.
    for (const tbhost::PinDescription& pin : m_description.pins) m_pins.push_back(PinInfo(pin));
}

WireReader BridgedModule::Exchange(const WireWriter& request, const char* what) {
    const tbhost::ByteMover write = [this](void* bytes, size_t size) { return m_child.Write(bytes, size); };
    const tbhost::ByteMover read = [this](void* bytes, size_t size) { return m_child.Read(bytes, size); };
    // The runner's serving program, after "wine" for a Win32 runner.
    const std::string& runner = m_command[m_command.size() - 3];
    // Failing in either direction means the runner is gone or stuck. Waiting on it tells a
    // time-out apart from an exit or crash.
    if (!tbhost::SendMessage(write, request) || !tbhost::ReceiveMessage(read, &m_reply)) {
        const ChildEnding ending = m_child.Wait();
        if (ending.timed_out) throw std::runtime_error(RunnerTimedOut(m_path, runner, what, m_child.TimeLimitText()));
        const std::string how = ending.Text();
        throw std::runtime_error("the runner " + runner + " serving " + m_path + " ended " +
                                 (how.empty() ? "early" : "with " + how) + " while " + what);
    }
    // The reader refers to m_reply, so the returned reply stays valid only until the next Exchange
    // overwrites that member.
    WireReader reply(m_reply);
    const uint8_t result = reply.U8();
    // Host calls are collected before the result is checked, so they are kept even when the
    // request failed.
    for (uint32_t n = reply.U32(); n > 0; --n) m_calls.push_back(reply.Call());
    if (result != tbhost::kOk) throw std::runtime_error(m_path + ": " + reply.Text() + " (while " + what + ")");
    return reply;
}

void BridgedModule::SetSampleRate(float sample_rate) {
    WireWriter request = Request(tbhost::kSetSampleRate);
    request.F32(sample_rate);
    Exchange(request, "setting the sample rate");
}

void BridgedModule::SetBlockSize(int32_t block_size) {
    WireWriter request = Request(tbhost::kSetBlockSize);
    request.I32(block_size);
    Exchange(request, "setting the block size");
}

void BridgedModule::SetPinCount(int32_t count) {
    WireWriter request = Request(tbhost::kSetPinCount);
    request.I32(count);
    Exchange(request, "setting the pin count");
    // Recorded only after the runner accepted the count; from then on Buffer sizes by it instead
    // of by the described pins.
    m_pin_count = count;
}

void BridgedModule::SetConnected(int32_t pin, bool connected) {
    WireWriter request = Request(tbhost::kSetConnected);
    request.I32(pin);
    request.U8(connected ? 1 : 0);
    Exchange(request, "connecting a pin");
}

void BridgedModule::SetText(int32_t pin, const std::string& text) {
    WireWriter request = Request(tbhost::kSetText);
    request.I32(pin);
    request.Text(text);
    Exchange(request, "setting a text");
}

void BridgedModule::SendClock(tbhost::BridgeRequest code, uint32_t clock, const char* what) {
    WireWriter request = Request(code);
    request.U32(clock);
    Exchange(request, what);
}

void BridgedModule::SetClock(uint32_t clock) {
    SendClock(tbhost::kSetClock, clock, "setting the clock");
}

void BridgedModule::Resync(uint32_t clock) {
    SendClock(tbhost::kResync, clock, "resynchronising the module");
}

bool BridgedModule::IsIdle() {
    return Exchange(Request(tbhost::kIsIdle), "asking whether the module is idle").U8() != 0;
}

void BridgedModule::Startup() {
    Exchange(Request(tbhost::kStartup), "starting the module up");
}

float* BridgedModule::Buffer(int32_t pin) {
    // Until SetPinCount succeeds, the valid pins are the described ones: with 3 described pins and
    // no count set, pins 0 to 2 have buffers.
    const int32_t count = m_pin_count >= 0 ? m_pin_count : static_cast<int32_t>(m_pins.size());
    if (pin < 0 || pin >= count) throw std::out_of_range("no buffer for pin " + std::to_string(pin));
    // Buffers grow on demand to the pin count, each zero-filled at kBufferCapacity floats, and
    // never shrink.
    if (static_cast<int32_t>(m_buffers.size()) < count)
        m_buffers.resize(static_cast<size_t>(count), std::vector<float>(tbhost::HostedModule::kBufferCapacity, 0.0f));
    return m_buffers[static_cast<size_t>(pin)].data();
}

void BridgedModule::QueueEvent(uint32_t time_stamp, int32_t type, int32_t param1, int32_t param2, int32_t pin) {
    WireWriter request = Request(tbhost::kQueueEvent);
    request.U32(time_stamp);
    request.I32(type);
    request.I32(param1);
    request.I32(param2);
    request.I32(pin);
    Exchange(request, "queueing an event");
}

void BridgedModule::QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) {
    // A pin event's status and value travel as param1 and param2, with the pin last.
    QueueEvent(time_stamp, EVENT_PIN, status, value, pin);
}

void BridgedModule::QueueMidi(uint32_t time_stamp, int32_t message) {
    // A MIDI event sends 0 in the pin field, as the protocol asks.
    QueueEvent(time_stamp, EVENT_MIDI, message, 0, 0);
}

void BridgedModule::RunBlock(int32_t frames, int32_t offset) {
    const int32_t capacity = tbhost::HostedModule::kBufferCapacity;
    // The same range rule as the runner's, so a bad range fails here as std::out_of_range without
    // a round trip.
    if (offset < 0 || offset > capacity || (frames > 0 && frames > capacity - offset))
        throw std::out_of_range("processing call outside the pin buffers");
    const int32_t moved = frames > 0 ? frames : 0;
    WireWriter request = Request(tbhost::kRunBlock);
    request.I32(frames);
    request.I32(offset);
    // Inputs are copied from the local buffers before the exchange and outputs back after it, both
    // in described pin order. The reply reader stays valid because nothing touches m_reply in
    // between.
    for (int32_t pin : tbhost::AudioPins(m_pins, false)) request.Floats(Buffer(pin) + offset, moved);
    WireReader outputs = Exchange(request, "processing a block");
    for (int32_t pin : tbhost::AudioPins(m_pins, true)) outputs.Floats(Buffer(pin) + offset, moved);
}

intptr_t BridgedModule::Shutdown() {
    // The i64 answer is narrowed back to the pointer-sized type.
    return static_cast<intptr_t>(Exchange(Request(tbhost::kShutdown), "shutting the module down").I64());
}

}  // namespace tbtool
