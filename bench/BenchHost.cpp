/*
 * Implements a lean benchmark host for one module. The constructor registers the one live instance
 * in a file-scope pointer, which the static Callback uses to route every module request to Answer.
 * Single and Factory obtain the module from a library entry and keep whichever record it returns.
 * They then ask for pins one by one, sizing a buffer and a connection flag per pin. Start writes
 * each audio pin's buffer address into the module before startup, Process runs one call and
 * advances the clock, and the destructor sends shutdown and clears the pointer.
 */
#include "BenchHost.h"

#include "host/loading/LibraryShelf.h"

#include <cstring>
#include <stdexcept>

namespace bench {

namespace {

// Set by the constructor and cleared by the destructor; while it is null, Callback answers 0 to
// everything.
BenchHost* g_host = nullptr;

}  // namespace

BenchHost::BenchHost(TBModuleRecord* record, TBFactoryRecord* factory) : m_record(record), m_factory(factory) {
    // Throwing here leaves g_host pointing at the existing host.
    if (g_host != nullptr) throw std::logic_error("one BenchHost at a time");
    g_host = this;
}

std::unique_ptr<BenchHost> BenchHost::Single(const std::string& library) {
    std::unique_ptr<BenchHost> host(new BenchHost(nullptr, nullptr));
    host->m_record = tbhost::ShelvedMainEntry(library)(&BenchHost::Callback);
    if (host->m_record == nullptr) throw std::runtime_error(library + " made no module");
    host->DescribePins();
    return host;
}

std::unique_ptr<BenchHost> BenchHost::Factory(const std::string& library) {
    std::unique_ptr<BenchHost> host(new BenchHost(nullptr, nullptr));
    host->m_factory = tbhost::ShelvedMakeModule(library)(0, TB_MODULE_TYPE_OBJECT, &BenchHost::Callback, 0);
    if (host->m_factory == nullptr) throw std::runtime_error(library + " made no module");
    host->DescribePins();
    return host;
}

BenchHost::~BenchHost() {
    // Shutdown is sent only when a module was actually made.
    if (m_record != nullptr || m_factory != nullptr) Dispatch(DISPATCH_SHUTDOWN);
    g_host = nullptr;
}

TBModuleRecord* BenchHost::HostRecord() const {
    return m_factory != nullptr ? reinterpret_cast<TBModuleRecord*>(m_factory) : m_record;
}

intptr_t BenchHost::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    // A non-null factory record takes precedence over the single-module record here and in
    // Process.
    if (m_factory != nullptr) return m_factory->dispatcher(m_factory, opcode, index, value, ptr, opt);
    return m_record->dispatcher(m_record, opcode, index, value, ptr, opt);
}

void BenchHost::DescribePins() {
    // Asks for pins from index 0 until the module answers 0; a module answering non-zero for
    // indexes 0 and 1 gets two pins.
    for (int32_t index = 0;; ++index) {
        TBPinInfo info = TBPinInfo();
        if (Dispatch(DISPATCH_DESCRIBE_PIN, index, 0, &info) == 0) break;
        m_pins.push_back(info);
    }
    // Every pin gets kBufferCapacity zeroed floats. The addresses that Start hands out stay valid
    // only while these vectors are not reassigned.
    m_buffers.assign(m_pins.size(), std::vector<float>(kBufferCapacity, 0.0f));
    // Every pin starts connected; SetConnected changes single entries.
    m_connected.assign(m_pins.size(), 1);
}

void BenchHost::SetSampleRate(float rate) {
    Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, rate);
}

void BenchHost::SetBlockSize(int32_t frames) {
    Dispatch(DISPATCH_BLOCK_SIZE, 0, frames);
}

void BenchHost::Start(uint32_t clock) {
    m_clock = clock;
    for (size_t i = 0; i < m_pins.size(); ++i) {
        // Only audio pins that gave a variable address receive a buffer.
        if (m_pins[i].datatype != DT_AUDIO || m_pins[i].variable == nullptr) continue;
        float* buffer = m_buffers[i].data();
        // Writes the buffer's address into the module's pin variable, so the module's float
        // pointer now points into the host's storage.
        std::memcpy(m_pins[i].variable, &buffer, sizeof buffer);
    }
    Dispatch(DISPATCH_STARTUP);
}

void BenchHost::DeliverToFactory(TbEvent& event) {
    // The pin index travels in the event's pointer field, as QueuePinEvent packs it.
    const intptr_t pin = reinterpret_cast<intptr_t>(event.ptr);
    if (event.type == EVENT_PIN && pin >= 0 && pin < static_cast<intptr_t>(m_pins.size()) &&
        m_pins[pin].datatype == DT_ENUM && m_pins[pin].variable != nullptr) {
        // For enumeration pins, param2 is narrowed to 16 bits and stored in the pin variable
        // before the event arrives, so the module already sees the new value.
        const int16_t value = static_cast<int16_t>(event.param2);
        std::memcpy(m_pins[pin].variable, &value, sizeof value);
    }
    // Delivered synchronously, with nothing queued for a later processing call.
    m_factory->event_entry(m_factory->object, &event);
}

void BenchHost::QueuePinEvent(int32_t pin, int32_t status, int32_t value) {
    // Stamped at the current clock, so it takes effect from the start of the next Process.
    TbEvent event = {m_clock, EVENT_PIN, status, value, reinterpret_cast<void*>(static_cast<intptr_t>(pin)), nullptr};
    QueueEvent(event);
}

void BenchHost::Process(int32_t frames) {
    if (m_factory != nullptr)
        m_factory->process(m_factory->object, 0, frames);
    else
        m_record->process(m_record, 0, frames);
    // After Start(0) and two Process(64) calls, the clock reads 128.
    m_clock += static_cast<uint32_t>(frames);
}

// The calling record and the float argument are ignored; the reply depends only on the opcode and
// its arguments.
intptr_t BenchHost::Callback(TBModuleRecord*, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
    return g_host != nullptr ? g_host->Answer(opcode, index, value, ptr) : 0;
}

intptr_t BenchHost::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    // Any pin-specific query with an index out of range gets 0.
    const bool pin = index >= 0 && index < static_cast<int32_t>(m_pins.size());
    switch (opcode) {
    case HOST_IS_CONNECTED: return pin && m_connected[index] != 0;
    case HOST_OUTPUT_MIDI: ++m_midi_sent; return 0;
    case HOST_SAMPLE_CLOCK:
    // Both clock queries get the same sample count.
    case HOST_BUFFER_CLOCK: return static_cast<intptr_t>(m_clock);
    case HOST_PIN_COUNT: return static_cast<intptr_t>(m_pins.size());
    case HOST_PIN_BUFFER: return pin ? reinterpret_cast<intptr_t>(m_buffers[index].data()) : 0;
    case HOST_GET_TEXT:
        if (ptr != nullptr && value > 0) {
            // Copies at most value - 1 bytes and then terminates. With value 5 and the text
            // "abcdefg", the module gets "abcd". A null pointer or a value of 0 or less writes
            // nothing.
            const size_t length = std::min(m_text.size(), static_cast<size_t>(value) - 1);
            std::memcpy(ptr, m_text.data(), length);
            static_cast<char*>(ptr)[length] = '\0';
        }
        return 0;
    default: return 0;
    }
}

}  // namespace bench
