/*
 * Stands in for the host of one loaded module object. Register maps the module's record (the
 * factory record when there is one) to its host, so the shared static Callback can find the host,
 * record each request and answer it from host state. Pins are described once and cached.
 * EnsureBuffers and HandOutBuffers size the pin buffers and write each audio pin's buffer pointer
 * into its described variable before every block. RunBlock makes one checked processing call for a
 * single-module record; for a factory record it alternates between delivering due held events and
 * processing up to the next one. Every call into the module goes through CallUnder with the host's
 * conditions, and Shutdown unregisters the record even when the call throws.
 */
#include "host/hosting/HostedModule.h"
#include "host/hosting/PinRules.h"
#include "host/hosting/PinText.h"

#include "host/allocations/AllocationCount.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <unordered_map>

namespace tbhost {

namespace {

// Gives an opcode's name for CallUnder's messages. The opcode indexes the table directly, so the
// order must follow the opcode values; negative opcodes and those from 13 up get the generic
// phrase.
const char* DispatchName(int32_t opcode) {
    static const char* const names[] = {"DISPATCH_STARTUP",         "DISPATCH_SHUTDOWN",      "DISPATCH_SAMPLE_RATE",
                                        "DISPATCH_BLOCK_SIZE",      "DISPATCH_SPARE_QUERY_4", "DISPATCH_SPARE_QUERY_5",
                                        "DISPATCH_DESCRIBE_PIN",    "DISPATCH_QUEUE_EVENT",   "DISPATCH_RESYNC",
                                        "DISPATCH_DESCRIBE_MODULE", "DISPATCH_IS_IDLE",       "DISPATCH_SDK_VERSION",
                                        "DISPATCH_SPARE_CALL_12"};
    const bool known = opcode >= 0 && opcode < static_cast<int32_t>(sizeof names / sizeof names[0]);
    return known ? names[opcode] : "a dispatcher call";
}

// The callback finds its host by the record the module passes first.
std::unordered_map<const void*, HostedModule*>& Hosts() {
    // A function-local static, so the map exists before any module calls back. Keys are whatever
    // RecordAddress returned at registration.
    static std::unordered_map<const void*, HostedModule*> hosts;
    return hosts;
}

// A module that never stops describing pins is cut off here.
const int32_t kMaxDescribedPins = 4096;

// The signed distance forward from `from` to `to` on the wrapping 32-bit clock, found by
// reinterpreting the unsigned difference. From 0xFFFFFFF0 to 0x10 gives 32; from 10 to 5 gives -5.
// Only meaningful while the two stamps are less than 2^31 apart.
int32_t ClockDistance(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from);
}

}  // namespace

// The IEEE-754 bit pattern of a float as an int32, so 1.0f gives 0x3F800000. memcpy keeps the copy
// well-defined under strict aliasing, where a pointer cast would not be.
int32_t FloatBits(float value) {
    int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

HostedModule::HostedModule(TBModuleRecord* record, TBFactoryRecord* factory, const HostConditions& conditions)
    : m_record(record), m_factory(factory), m_conditions(conditions) {}

// Refuses only when both records are null, since each creation path passes null for the other
// revision. The entry function has already run by now, so callbacks a module makes inside `main`
// or `makeModule` find no host and are answered with 0.
std::unique_ptr<HostedModule> HostedModule::Register(TBModuleRecord* record, TBFactoryRecord* factory,
                                                     const HostConditions& conditions) {
    if (record == nullptr && factory == nullptr) return nullptr;
    std::unique_ptr<HostedModule> host(new HostedModule(record, factory, conditions));
    Hosts()[host->RecordAddress()] = host.get();
    return host;
}

std::unique_ptr<HostedModule> HostedModule::Create(TBMainEntry entry, bool with_callback,
                                                   const HostConditions& conditions) {
    // One static Callback serves every host; it tells modules apart by the record pointer they
    // pass.
    const TBHostCallback callback = with_callback ? &HostedModule::Callback : nullptr;
    return Register(CallUnder(conditions, "main", entry, callback), nullptr, conditions);
}

std::unique_ptr<HostedModule> HostedModule::CreateFactory(TBMakeModuleEntry entry, int32_t index, int32_t type,
                                                          int32_t host_context, bool with_callback,
                                                          const HostConditions& conditions) {
    const TBHostCallback callback = with_callback ? &HostedModule::Callback : nullptr;
    return Register(nullptr, CallUnder(conditions, "makeModule", entry, index, type, callback, host_context),
                    conditions);
}

// A module that breaks the host's state on its way out leaves nothing to
// report to from here.
HostedModule::~HostedModule() {
    // A module already shut down has no record left to dispatch to.
    if (!Alive()) return;
    // Only std::runtime_error, the kind CallUnder throws for a changed floating-point state, is
    // swallowed here.
    try {
        Shutdown();
    } catch (const std::runtime_error&) {
    }
}

// The key both Register stores and Callback looks up, so they must agree: the factory record wins
// whenever one exists.
const void* HostedModule::RecordAddress() const {
    return m_factory != nullptr ? static_cast<const void*>(m_factory) : static_cast<const void*>(m_record);
}

intptr_t HostedModule::Callback(TBModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                                float opt) {
    // Allocation counting is off for the host's own bookkeeping during the callback, such as the
    // growth of m_calls below.
    const AllocationCountScope host_work(AllocationCounting::Off);
    const auto found = Hosts().find(record);
    // An unregistered record, such as one calling back during its entry function, gets 0 and is
    // not recorded.
    if (found == Hosts().end()) return 0;
    // processing_call is non-zero only while ProcessChecked is inside the module's process
    // function, so requests made during audio processing can be told apart.
    const HostCall call{opcode, index, value, reinterpret_cast<intptr_t>(ptr), opt, found->second->m_processing_call};
    found->second->m_calls.push_back(call);
    return found->second->Answer(call);
}

intptr_t HostedModule::Answer(const HostCall& call) {
    switch (call.opcode) {
    case HOST_SAMPLE_CLOCK: return static_cast<intptr_t>(m_clock);
    case HOST_PIN_COUNT: return PinCount();
    case HOST_IS_CONNECTED:
        // Pins that are negative or were never set through SetConnected answer false.
        return call.index >= 0 && call.index < static_cast<int32_t>(m_connected.size()) && m_connected[call.index];
    case HOST_PIN_BUFFER:
        // Asking for a pointer may create the buffers through EnsureBuffers. A shared input
        // answers the caller's buffer.
        return call.index >= 0 && call.index < PinCount() ? reinterpret_cast<intptr_t>(Buffer(call.index)) : 0;
    case HOST_BUFFER_CLOCK: return static_cast<intptr_t>(m_buffer_clock);
    // For HOST_GET_TEXT, index is the pin, value is the destination size in bytes and ptr is the
    // destination.
    case HOST_GET_TEXT: return CopyText(call.index, call.value, reinterpret_cast<void*>(call.ptr));
    case HOST_POST_EVENT:
        // Only a factory host keeps posted events; the single-module revision ignores them. The
        // event is copied and its link cleared, so m_pending holds no pointer into the module's
        // list.
        if (IsFactory() && call.ptr != 0) {
            TbEvent event = *reinterpret_cast<const TbEvent*>(call.ptr);
            event.next = nullptr;
            m_pending.push_back(event);
        }
        return 0;
    default: return 0;
    }
}

intptr_t HostedModule::CopyText(int32_t pin, int32_t size, void* buffer) const {
    // Nothing is written for a null buffer or a size of 0 or less, which keeps size - 1 below at 0
    // or more.
    if (buffer == nullptr || size <= 0) return 0;
    const auto found = m_texts.find(pin);
    const std::string text = found != m_texts.end() ? found->second : std::string();
    // Truncates to size - 1 bytes and always writes a terminator. With size 4 and the text
    // "hello", "hel" and a NUL are written. An unset pin gives an empty string. The answer is 0
    // either way.
    const size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), length);
    static_cast<char*>(buffer)[length] = '\0';
    return 0;
}

intptr_t HostedModule::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // Using the host after Shutdown is the caller's error, not the module's, hence logic_error.
    if (!Alive()) throw std::logic_error("module already shut down");
    const char* what = DispatchName(opcode);
    // Each revision's dispatcher receives its own record first; DispatchName's text labels any
    // failure CallUnder reports.
    if (IsFactory())
        return CallUnder(m_conditions, what, m_factory->dispatcher, m_factory, opcode, index, value, ptr, opt);
    return CallUnder(m_conditions, what, m_record->dispatcher, m_record, opcode, index, value, ptr, opt);
}

bool HostedModule::DescribeModule(TBModuleInfo* info) {
    // Any non-zero answer counts as a description given.
    return Dispatch(DISPATCH_DESCRIBE_MODULE, 0, 0, info) != 0;
}

const std::vector<TBPinInfo>& HostedModule::DescribePins() {
    // The list is read from the module once. Later calls return the cached list by reference, and
    // nothing modifies it afterwards.
    if (m_described) return m_pins;
    // Set before the loop, so a callback during description that reaches DescribePins
    // (HOST_PIN_COUNT, HOST_PIN_BUFFER) gets the partial list instead of recursing.
    m_described = true;
    for (int32_t index = 0; index < kMaxDescribedPins; ++index) {
        // Each pin starts zero-initialised, so fields the module leaves untouched read as zero or
        // null.
        TBPinInfo info = TBPinInfo();
        // An answer of 0 ends the list, so pin numbers run from 0 without gaps, capped at
        // kMaxDescribedPins.
        if (Dispatch(DISPATCH_DESCRIBE_PIN, index, 0, &info) == 0) break;
        m_pins.push_back(info);
    }
    return m_pins;
}

int32_t HostedModule::PinCount() {
    // -1 means unset. Any count of 0 or more given to SetPinCount overrides the described number.
    return m_pin_count >= 0 ? m_pin_count : static_cast<int32_t>(DescribePins().size());
}

void HostedModule::SetConnected(int32_t pin, bool connected) {
    // Grows on demand; pins added between the old size and this one read as not connected.
    if (pin >= static_cast<int32_t>(m_connected.size())) m_connected.resize(pin + 1, false);
    m_connected[pin] = connected;
}

// Pins past the described ones are copies of the last described pin.
void HostedModule::EnsureBuffers() {
    // Nothing to do while there are at least as many buffers as pins. Lowering the pin count later
    // keeps the extra buffers.
    if (static_cast<int32_t>(m_buffers.Count()) >= PinCount()) return;
    const std::vector<TBPinInfo>& pins = DescribePins();
    // A negative pin count set by SetPinCount gives zero pins here.
    std::vector<bool> is_audio(static_cast<size_t>(std::max(PinCount(), 0)), false);
    std::vector<bool> is_output(is_audio.size(), false);
    // With no described pins every flag stays false. Pins beyond the described ones repeat the
    // last one: with 3 described and SetPinCount(5), pins 3 and 4 take pin 2's datatype and
    // direction.
    for (size_t pin = 0; pin < is_output.size() && !pins.empty(); ++pin) {
        const TBPinInfo& info = pins[std::min(pin, pins.size() - 1)];
        is_audio[pin] = info.datatype == DT_AUDIO;
        is_output[pin] = IsAudioOutput(info);
    }
    m_buffers.Ensure(is_audio, is_output);
    // The buffers may have moved, so HandOutBuffers rebuilds its pointer list at the next block.
    m_handed_out_known = false;
}

float* HostedModule::Buffer(int32_t pin) {
    EnsureBuffers();
    // The module only reads an input's buffer; the pointer it is handed is
    // not const.
    if (pin >= 0 && static_cast<size_t>(pin) < m_shared.size() && m_shared[pin] != nullptr)
        return const_cast<float*>(m_shared[pin]);
    return m_buffers.At(pin);
}

void HostedModule::ShareInput(int32_t pin, const float* buffer) {
    // Only pins below PinCount can be shared; reading PinCount may trigger pin description.
    if (pin < 0 || pin >= PinCount()) throw std::out_of_range("no pin " + std::to_string(pin) + " to share");
    if (static_cast<size_t>(pin) >= m_shared.size()) m_shared.resize(static_cast<size_t>(pin) + 1, nullptr);
    m_shared[pin] = buffer;
    // Makes the next HandOutBuffers write the shared pointer into the pin's variable.
    m_handed_out_known = false;
}

void HostedModule::ProcessChecked(int32_t offset, int32_t frames) {
    // With checking on, PinBuffers prepares the call's range before the call and inspects it
    // after. With checking off it only marks the range.
    if (m_check_outputs)
        m_buffers.BeforeCall(offset, frames);
    else
        m_buffers.MarkCallRange(offset, frames);
    // Processing calls are numbered from 1, so each HostCall can be tagged with the call it came
    // from. The tag is reset to 0 afterwards.
    m_processing_call = ++m_processing_calls;
    if (IsFactory())
        CallUnder(m_conditions, "a processing call", m_factory->process, m_factory->object, offset, frames);
    else
        CallUnder(m_conditions, "a processing call", m_record->process, m_record, offset, frames);
    m_processing_call = 0;
    // AfterCall also receives the clock at buffer element 0.
    if (m_check_outputs) m_buffers.AfterCall(offset, frames, m_buffer_clock);
}

// Before every processing call: the variables are the module's, which it
// could overwrite. Which pointer goes where is worked out once.
void HostedModule::HandOutBuffers() {
    EnsureBuffers();
    // The list is rebuilt only after EnsureBuffers or ShareInput has changed the layout.
    if (!m_handed_out_known) {
        m_handed_out.clear();
        const std::vector<TBPinInfo>& pins = DescribePins();
        // Only audio pins that have a variable and a buffer index below Count get a pointer.
        // Buffer returns the shared input where one is set.
        for (size_t i = 0; i < pins.size() && i < m_buffers.Count(); ++i)
            if (pins[i].datatype == DT_AUDIO && pins[i].variable != nullptr)
                m_handed_out.push_back({pins[i].variable, Buffer(static_cast<int32_t>(i))});
        m_handed_out_known = true;
    }
    // Writes the pointer value itself into the module's untyped variable slot.
    for (const auto& handed : m_handed_out) std::memcpy(handed.first, &handed.second, sizeof handed.second);
}

void HostedModule::Startup() {
    // Pointers are in place before DISPATCH_STARTUP, and defaults are queued only after it,
    // stamped with the current clock.
    HandOutBuffers();
    Dispatch(DISPATCH_STARTUP);
    if (m_send_defaults) QueueDefaults();
}

// As a host does: each parameter and event input gets the value of its
// described default, at the first sample. A default that does not read
// sends nothing (the validator reports it).
void HostedModule::QueueDefaults() {
    const std::vector<TBPinInfo>& pins = DescribePins();
    for (size_t pin = 0; pin < pins.size(); ++pin) {
        // Each pin gets its own value and error. Pins whose default DefaultEventValue does not
        // turn into a value are skipped.
        int32_t value = 0;
        std::string error;
        if (DefaultEventValue(pins[pin], pins[pin].default_value, &value, &error))
            QueuePinEvent(m_clock, static_cast<int32_t>(pin), Changed, value);
    }
}

void HostedModule::QueueEvent(const TbEvent& event) {
    // A copy with its link cleared, so neither the caller's chain nor a stale pointer reaches the
    // module or m_pending.
    TbEvent copy = event;
    copy.next = nullptr;
    // Factory events wait in m_pending for RunFactoryBlock. Single-module events go straight to
    // the module's queue, which gets the address of a local copy that lives only for the call.
    if (IsFactory())
        m_pending.push_back(copy);
    else
        Dispatch(DISPATCH_QUEUE_EVENT, 0, 0, &copy);
}

void HostedModule::QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) {
    // The pin index travels in the pointer field, and DeliverToFactory reads it back from there:
    // pin 3 becomes (void*)3.
    QueueEvent(
        TbEvent{time_stamp, EVENT_PIN, status, value, reinterpret_cast<void*>(static_cast<intptr_t>(pin)), nullptr});
}

void HostedModule::QueueMidi(uint32_t time_stamp, int32_t message, int16_t extra) {
    // For MIDI, the message goes in the status slot and extra in the value slot.
    QueueEvent(TbEvent{time_stamp, EVENT_MIDI, message, extra, nullptr, nullptr});
}

void HostedModule::RunBlock(int32_t frames, int32_t offset) {
    if (!Alive()) throw std::logic_error("module already shut down");
    // Requires 0 <= offset <= kBufferCapacity and offset + frames <= kBufferCapacity. The sum is
    // written as a subtraction so it cannot overflow. With a capacity of 512, offset 500 allows at
    // most 12 frames. A frames value of 0 or less passes.
    if (offset < 0 || offset > kBufferCapacity || (frames > 0 && frames > kBufferCapacity - offset))
        throw std::out_of_range("processing call outside the pin buffers");
    HandOutBuffers();
    // Buffer element 0 lies at clock - offset, so element `offset` is at the clock. The unsigned
    // subtraction wraps below 0.
    m_buffer_clock = m_clock - static_cast<uint32_t>(offset);
    // The fault count before the block, so only this block's faults are reported below.
    const size_t faults_before = m_buffers.FaultCount();
    if (IsFactory()) {
        RunFactoryBlock(frames, offset);
    } else {
        ProcessChecked(offset, frames);
        m_clock += static_cast<uint32_t>(frames);
    }
    // Throws only when RequireOutputsWritten is on and the fault count grew.
    if (!m_require_outputs_written || m_buffers.FaultCount() == faults_before) return;
    const size_t found = m_buffers.FaultCount() - faults_before;
    throw std::runtime_error(std::to_string(found) + " output fault(s) in the block, the first: " +
                             (faults_before < m_buffers.Faults().size()
                                  ? DescribeOutputFault(m_buffers.Faults()[faults_before])
                                  : std::string("(not kept)")));
}

// Delivers every event due at the clock, then processes up to the next
// event, until the block is done. The record's `process` is read afresh for
// every stretch, so a switch announced by HOST_PROCESS_CHANGED applies at once.
void HostedModule::RunFactoryBlock(int32_t frames, int32_t offset) {
    int32_t remaining = frames;
    for (;;) {
        TbEvent event;
        while (Alive() && TakeDueEvent(&event)) DeliverToFactory(event);
        if (!Alive() || remaining <= 0) return;
        // Due events were just delivered, so n is between 1 and remaining. At clock 100 with 64
        // frames left and an event at 120, 20 frames are processed, the event is delivered at 120,
        // then the last 44.
        const int32_t n = FramesUntilNextEvent(remaining);
        ProcessChecked(offset, n);
        offset += n;
        remaining -= n;
        m_clock += static_cast<uint32_t>(n);
        if (remaining == 0) return;
    }
}

// The earliest pending event at or before the clock, first queued first.
bool HostedModule::TakeDueEvent(TbEvent* event) {
    // An index equal to the size means no candidate yet.
    size_t best = m_pending.size();
    for (size_t i = 0; i < m_pending.size(); ++i) {
        const int32_t ahead = ClockDistance(m_clock, m_pending[i].time_stamp);
        // Future events are skipped. Among due events the most negative distance (the oldest)
        // wins, and the strict comparison keeps the earlier index on a tie, so equal stamps leave
        // in queue order.
        if (ahead > 0) continue;
        if (best == m_pending.size() || ahead < ClockDistance(m_clock, m_pending[best].time_stamp)) best = i;
    }
    if (best == m_pending.size()) return false;
    *event = m_pending[best];
    // Erasing keeps the remaining events in queue order.
    m_pending.erase(m_pending.begin() + static_cast<std::ptrdiff_t>(best));
    return true;
}

size_t HostedModule::OverdueEvents() const {
    size_t overdue = 0;
    // Overdue means strictly before the clock; an event stamped exactly at the clock is due but
    // not overdue.
    for (const TbEvent& e : m_pending) overdue += ClockDistance(m_clock, e.time_stamp) < 0 ? 1 : 0;
    return overdue;
}

int32_t HostedModule::FramesUntilNextEvent(int32_t limit) const {
    int32_t n = limit;
    for (const TbEvent& e : m_pending) {
        const int32_t ahead = ClockDistance(m_clock, e.time_stamp);
        // Events at or behind the clock do not shorten the stretch; the next loop delivers them.
        if (ahead > 0 && ahead < n) n = ahead;
    }
    return n;
}

void HostedModule::DeliverToFactory(TbEvent event) {
    // A pin event updates the pin's variable before the module's event function sees it. The
    // function receives a pointer to this local copy.
    if (event.type == EVENT_PIN)
        WritePinValue(static_cast<int32_t>(reinterpret_cast<intptr_t>(event.ptr)), event.param2);
    CallUnder(m_conditions, "an event", m_factory->event_entry, m_factory->object, &event);
}

// The factory host keeps the values of non-stream pins current at the
// variables the module described.
void HostedModule::WritePinValue(int32_t pin, int32_t value) {
    const std::vector<TBPinInfo>& pins = DescribePins();
    // Pins out of range or without a variable are ignored.
    if (pin < 0 || pin >= static_cast<int32_t>(pins.size()) || pins[pin].variable == nullptr) return;
    void* variable = pins[pin].variable;
    switch (pins[pin].datatype) {
    case DT_ENUM: {
        // An enumeration is stored in 16 bits, the low half of value: 0x00010002 stores 2.
        const int16_t low = static_cast<int16_t>(value);
        std::memcpy(variable, &low, sizeof low);
        break;
    }
    case DT_BOOL: {
        // A switch is one byte: 1 for any non-zero value.
        const uint8_t flag = value != 0 ? 1 : 0;
        std::memcpy(variable, &flag, sizeof flag);
        break;
    }
    // A float pin gets the 32-bit pattern unchanged, so the event's value must already be float
    // bits (see FloatBits).
    case DT_FLOAT: std::memcpy(variable, &value, sizeof value); break;
    // Audio, text and MIDI pins have no value written.
    default: break;
    }
}

intptr_t HostedModule::Shutdown() {
    // The record is gone after the call, also after one that throws.
    struct Forget {
        HostedModule* host;
        const void* address;
        // Runs when Shutdown returns or throws. It removes the callback key and nulls both
        // records, which makes Alive false.
        ~Forget() {
            Hosts().erase(address);
            host->m_record = nullptr;
            host->m_factory = nullptr;
        }
    };
    // Taken before the dispatch because RecordAddress reads the records the guard clears. On a
    // host already shut down this is null, Dispatch throws logic_error, and erasing the null key
    // removes nothing.
    const Forget forget = {this, RecordAddress()};
    return Dispatch(DISPATCH_SHUTDOWN);
}

std::vector<HostCall> HostedModule::CallsWith(int32_t opcode) const {
    // Copies in arrival order.
    std::vector<HostCall> found;
    for (const HostCall& call : m_calls)
        if (call.opcode == opcode) found.push_back(call);
    return found;
}

}  // namespace tbhost
