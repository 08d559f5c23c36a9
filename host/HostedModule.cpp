/*
 * Wraps one module instance made by a module's main entry and plays the host side for it. A static
 * map from record to wrapper lets the static Callback find the wrapper, log each call and answer
 * it from the wrapper's sample clock, pin count, connection flags and pin buffers. Pins are
 * described once on demand and cached. Audio pins get host-owned buffers whose addresses are
 * written into each pin's variable before startup and before every block. RunBlock advances the
 * clock by the frames processed, and after Shutdown unregisters the record, Dispatch and RunBlock
 * throw.
 */
#include "HostedModule.h"

#include <cstring>
#include <map>
#include <stdexcept>

namespace tbhost {

namespace {

// The callback finds its host by the record the module passes first.
std::map<const TBModuleRecord*, HostedModule*>& Hosts() {
    // A function-local static, so the map exists before its first use. Create adds a record and
    // Shutdown erases it, so Callback answers 0 to a record that is not present.
    static std::map<const TBModuleRecord*, HostedModule*> hosts;
    return hosts;
}

// A module that never stops describing pins is cut off here.
const int32_t kMaxDescribedPins = 4096;

}  // namespace

// Copies the bytes instead of casting pointers, so a float's bit pattern can travel in an int32_t
// event value; for example, 1.0f gives 0x3F800000.
int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FloatFromBits(int32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Registration happens only after the entry returns, so a callback the module makes from inside
// its entry finds no host and gets 0. A null record registers nothing and yields a null wrapper.
std::unique_ptr<HostedModule> HostedModule::Create(TBMainEntry entry, bool with_callback) {
    TBModuleRecord* record = entry(with_callback ? &HostedModule::Callback : nullptr);
    if (record == nullptr) return nullptr;
    std::unique_ptr<HostedModule> host(new HostedModule(record));
    Hosts()[record] = host.get();
    return host;
}

// Shuts down only a wrapper that is still alive, so an explicit Shutdown made earlier is not
// repeated.
HostedModule::~HostedModule() {
    if (Alive()) Shutdown();
}

// Logs the call before answering it, so m_calls also holds opcodes that are answered 0; CallsWith
// later filters this log.
intptr_t HostedModule::Callback(TBModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    const auto found = Hosts().find(record);
    if (found == Hosts().end()) return 0;
    const HostCall call{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt};
    found->second->m_calls.push_back(call);
    return found->second->Answer(call);
}

// Out-of-range indexes answer 0. A pin beyond the size SetConnected gave the flags counts as
// unconnected. A buffer request first makes sure buffers exist for every pin.
intptr_t HostedModule::Answer(const HostCall& call) {
    switch (call.opcode) {
    case HOST_SAMPLE_CLOCK: return static_cast<intptr_t>(m_clock);
    case HOST_PIN_COUNT: return PinCount();
    case HOST_IS_CONNECTED:
        return call.index >= 0 && call.index < static_cast<int32_t>(m_connected.size()) && m_connected[call.index];
    case HOST_PIN_BUFFER:
        EnsureBuffers();
        return call.index >= 0 && call.index < PinCount() ? reinterpret_cast<intptr_t>(Buffer(call.index)) : 0;
    case HOST_BUFFER_CLOCK: return static_cast<intptr_t>(m_buffer_clock);
    default: return 0;
    }
}

// Every opcode passes through here. Once Shutdown has cleared m_record, this throws instead of
// calling through a null record.
intptr_t HostedModule::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    if (!Alive()) throw std::logic_error("module already shut down");
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

bool HostedModule::DescribeModule(TBModuleInfo* info) {
    return Dispatch(DISPATCH_DESCRIBE_MODULE, 0, 0, info) != 0;
}

// Asks for index 0, 1, 2 and so on until the module answers 0, stopping at kMaxDescribedPins. The
// result is cached, so later calls return the first description even if the module would now
// answer differently.
const std::vector<TBPinInfo>& HostedModule::DescribePins() {
    if (m_described) return m_pins;
    m_described = true;
    for (int32_t index = 0; index < kMaxDescribedPins; ++index) {
        TBPinInfo info = TBPinInfo();
        if (Dispatch(DISPATCH_DESCRIBE_PIN, index, 0, &info) == 0) break;
        m_pins.push_back(info);
    }
    return m_pins;
}

int32_t HostedModule::PinCount() {
    // A non-negative m_pin_count takes precedence over the number of described pins.
    return m_pin_count >= 0 ? m_pin_count : static_cast<int32_t>(DescribePins().size());
}

void HostedModule::SetConnected(int32_t pin, bool connected) {
    // Grows the flag vector with false entries. For example, SetConnected(5, true) on an empty
    // vector makes 6 flags, and only flag 5 is true.
    if (pin >= static_cast<int32_t>(m_connected.size())) m_connected.resize(pin + 1, false);
    m_connected[pin] = connected;
}

// Only appends, with each new buffer holding kBufferCapacity zero samples; existing buffers are
// not resized.
void HostedModule::EnsureBuffers() {
    const int32_t count = PinCount();
    while (static_cast<int32_t>(m_buffers.size()) < count) m_buffers.emplace_back(kBufferCapacity, 0.0f);
}

// at() throws std::out_of_range for a pin that has no buffer.
float* HostedModule::Buffer(int32_t pin) {
    EnsureBuffers();
    return m_buffers.at(pin).data();
}

// Treats variable as the address of a float* slot and copies the buffer pointer into it. Non-audio
// pins and pins with no variable are skipped.
void HostedModule::HandOutBuffers() {
    EnsureBuffers();
    const std::vector<TBPinInfo>& pins = DescribePins();
    for (size_t i = 0; i < pins.size() && i < m_buffers.size(); ++i) {
        if (pins[i].datatype != DT_AUDIO || pins[i].variable == nullptr) continue;
        float* buffer = m_buffers[i].data();
        std::memcpy(pins[i].variable, &buffer, sizeof buffer);
    }
}

// Buffers are handed out before DISPATCH_STARTUP, so the module's pointers are already set when it
// starts.
void HostedModule::Startup() {
    HandOutBuffers();
    Dispatch(DISPATCH_STARTUP);
}

// The module receives a pointer to a local copy, so the caller's event is never touched.
void HostedModule::QueueEvent(const TbEvent& event) {
    TbEvent copy = event;
    Dispatch(DISPATCH_QUEUE_EVENT, 0, 0, &copy);
}

// The pin index travels in the event's pointer field.
void HostedModule::QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) {
    QueueEvent(TbEvent{time_stamp, EVENT_PIN, status, value, reinterpret_cast<void*>(static_cast<intptr_t>(pin)),
                       nullptr});
}

void HostedModule::QueueMidi(uint32_t time_stamp, int32_t message, int16_t extra) {
    QueueEvent(TbEvent{time_stamp, EVENT_MIDI, message, extra, nullptr, nullptr});
}

// Requires offset in [0, kBufferCapacity] and offset + frames at most kBufferCapacity.
// m_buffer_clock is the clock of buffer index 0; for example, clock 1000 with offset 64 gives 936.
// The clock advances by the frames only after process returns.
void HostedModule::RunBlock(int32_t frames, int32_t offset) {
    if (!Alive()) throw std::logic_error("module already shut down");
    if (offset < 0 || offset > kBufferCapacity || (frames > 0 && frames > kBufferCapacity - offset))
        throw std::out_of_range("processing call outside the pin buffers");
    HandOutBuffers();
    m_buffer_clock = m_clock - static_cast<uint32_t>(offset);
    m_record->process(m_record, offset, frames);
    m_clock += static_cast<uint32_t>(frames);
}

// Dispatches the shutdown while the record is still registered, so callbacks made during the
// shutdown still find this host. The record is then erased and m_record cleared, which marks the
// wrapper dead.
intptr_t HostedModule::Shutdown() {
    TBModuleRecord* record = m_record;
    const intptr_t result = Dispatch(DISPATCH_SHUTDOWN);
    Hosts().erase(record);
    m_record = nullptr;
    return result;
}

// Copies the matching calls in the order they arrived.
std::vector<HostCall> HostedModule::CallsWith(int32_t opcode) const {
    std::vector<HostCall> found;
    for (const HostCall& call : m_calls)
        if (call.opcode == opcode) found.push_back(call);
    return found;
}

}  // namespace tbhost
