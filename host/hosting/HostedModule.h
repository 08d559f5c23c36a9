// The host stand-in for one module object, of either SDK revision: it
// creates the module through its library's entry, answers the host callback
// as the interface says, records every call it receives, owns the pin
// buffers, delivers pin and MIDI events and runs blocks.
//
// Single-module revision: events go to the module's own queue
// (DISPATCH_QUEUE_EVENT), and one processing call runs a block.
// Factory revision: the host keeps the events, also those the module posts,
// splits its processing calls at their times, writes a pin event's value
// into the pin's variable before delivering the event, answers HOST_GET_TEXT
// from the text set for a pin, and after HOST_PROCESS_CHANGED calls the
// function then in the record's `process` field.
#pragma once

#include "host/hosting/HostConditions.h"
#include "host/hosting/PinBuffers.h"
#include "host/loading/PlatformText.h"
#include "tb_sdk/PinStatus.h"
#include "tb_sdk/TBFactoryRecord.h"
#include "tb_sdk/TBModuleInfo.h"
#include "tb_sdk/TBModuleRecord.h"
#include "tb_sdk/TBPinInfo.h"
#include "tb_sdk/TbEvent.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tbhost {

// One request the module made through the host callback, in arrival order.
struct HostCall {
    int32_t opcode;
    int32_t index;
    int32_t value;
    intptr_t ptr;
    float opt;
    // The number of the processing call the module made it in, counted from
    // 1; 0 outside processing calls.
    uint32_t processing_call = 0;
};

int32_t FloatBits(float value);

class HostedModule {
public:
    // The pin buffers' geometry and sentinel (see PinBuffers.h).
    static constexpr int32_t kBufferCapacity = PinBuffers::kCapacity;
    static constexpr int32_t kGuardSamples = PinBuffers::kGuardSamples;
    static constexpr uint32_t kSentinelBits = PinBuffers::kSentinelBits;

    // Calls `main` with this host's callback, or with a null callback when
    // `with_callback` is false. Null when the entry returned no record. Every
    // call into the module, this one included, is made under `conditions`;
    // one that leaves the host's floating-point state changed throws
    // std::runtime_error.
    static std::unique_ptr<HostedModule> Create(TBMainEntry entry, bool with_callback = true,
                                                const HostConditions& conditions = HostConditions());
    // Calls `makeModule(index, type, callback, host_context)`. Null when it
    // returned no record.
    static std::unique_ptr<HostedModule> CreateFactory(TBMakeModuleEntry entry, int32_t index = 0,
                                                       int32_t type = TB_MODULE_TYPE_OBJECT, int32_t host_context = 0,
                                                       bool with_callback = true,
                                                       const HostConditions& conditions = HostConditions());
    // Shuts the module down unless that already happened.
    ~HostedModule();
    HostedModule(const HostedModule&) = delete;
    HostedModule& operator=(const HostedModule&) = delete;

    bool IsFactory() const { return m_factory != nullptr; }
    const HostConditions& Conditions() const { return m_conditions; }
    // The record of the revision the module was made with; null for the other.
    TBModuleRecord* Record() const { return m_record; }
    TBFactoryRecord* FactoryRecord() const { return m_factory; }
    bool Alive() const { return m_record != nullptr || m_factory != nullptr; }
    intptr_t Dispatch(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr, float opt = 0.0f);

    // The host's reading of the module: DISPATCH_DESCRIBE_MODULE, then
    // DISPATCH_DESCRIBE_PIN for 0, 1, 2 ... until the module answers 0.
    bool DescribeModule(TBModuleInfo* info);
    const std::vector<TBPinInfo>& DescribePins();

    void SetSampleRate(float sample_rate) { Dispatch(DISPATCH_SAMPLE_RATE, 0, 0, nullptr, sample_rate); }
    void SetBlockSize(int32_t block_size) { Dispatch(DISPATCH_BLOCK_SIZE, 0, block_size); }
    // The answer to HOST_PIN_COUNT; the number of described pins unless set.
    void SetPinCount(int32_t count) { m_pin_count = count; }
    int32_t PinCount();
    void SetConnected(int32_t pin, bool connected);
    // The text a text pin holds (answered to HOST_GET_TEXT), its bytes as
    // they are.
    void SetText(int32_t pin, const std::string& text) { m_texts[pin] = text; }
    // A user's UTF-8 text, handed over as the host hands text: in its ANSI
    // code page on Windows. Throws std::invalid_argument with the reason
    // when it cannot be.
    void SetTextFromUtf8(int32_t pin, const std::string& utf8) { m_texts[pin] = HostCodePageText(utf8); }
    // The host's sample clock (HOST_SAMPLE_CLOCK).
    void SetClock(uint32_t clock) { m_clock = clock; }
    uint32_t Clock() const { return m_clock; }

    // Describes the pins if not yet done, hands each described audio pin its
    // buffer through its variable, sends DISPATCH_STARTUP and then, as a host
    // does and unless turned off, queues a pin event (Changed) at the clock
    // with each parameter's and event input's described default: a float's
    // in volts (10 volts are 1.0), an enumeration's value, a switch's 0 or 1.
    // Audio inputs carry no event; their buffers hold 0 until written.
    void Startup();
    // Whether Startup sends the defaults (it does unless told not to); a
    // test of what a module does before any event turns it off.
    void SendDefaultsAtStartup(bool send) { m_send_defaults = send; }
    // The host's sample buffer of an audio pin (index below the pin count);
    // for an input given to ShareInput, the shared buffer. Null for a pin of
    // another datatype: only audio pins have buffers.
    float* Buffer(int32_t pin);
    // Input `pin` reads `buffer` (kBufferCapacity samples, owned by the
    // caller, valid while the module lives) in place of its own. Before
    // Startup: a pin without a variable takes its buffer once, then.
    void ShareInput(int32_t pin, const float* buffer);
    // When off, processing calls are made without the check of what they
    // wrote (PinBuffers), as a patch runs them for speed; the sentinel still
    // fills each call's range of the outputs, so a sample left unwritten is a
    // NaN rather than the last block's value. On unless set.
    void CheckOutputs(bool check) { m_check_outputs = check; }

    void QueueEvent(const TbEvent& event);
    void QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value);
    void QueueMidi(uint32_t time_stamp, int32_t message, int16_t extra = 0);
    // Factory revision: events the host still holds, posted ones included.
    size_t PendingEvents() const { return m_pending.size(); }
    // Factory revision: held events stamped before the clock, which a block
    // should have delivered.
    size_t OverdueEvents() const;

    // Produces `frames` samples from buffer index `offset`, with element
    // `offset` of every buffer at the host's clock; the clock then moves on
    // by `frames`. One processing call in the single-module revision; in the
    // factory revision one call per stretch between due events.
    void RunBlock(int32_t frames, int32_t offset = 0);
    // Sends DISPATCH_SHUTDOWN; the record is gone afterwards.
    intptr_t Shutdown();

    // The faults found in the processing calls since the last
    // ClearOutputFaults: the first kKeptOutputFaults of them, and their number.
    static constexpr size_t kKeptOutputFaults = PinBuffers::kKeptFaults;
    const std::vector<OutputFault>& OutputFaults() const { return m_buffers.Faults(); }
    size_t OutputFaultCount() const { return m_buffers.FaultCount(); }
    void ClearOutputFaults() { m_buffers.ClearFaults(); }
    // When set, RunBlock throws std::runtime_error naming the first fault of
    // a block in which an output went unwritten or was written out of place.
    void RequireOutputsWritten(bool require) { m_require_outputs_written = require; }

    const std::vector<HostCall>& Calls() const { return m_calls; }
    std::vector<HostCall> CallsWith(int32_t opcode) const;
    void ClearCalls() { m_calls.clear(); }

private:
    HostedModule(TBModuleRecord* record, TBFactoryRecord* factory, const HostConditions& conditions);
    static std::unique_ptr<HostedModule> Register(TBModuleRecord* record, TBFactoryRecord* factory,
                                                  const HostConditions& conditions);
    static intptr_t Callback(TBModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                             float opt);
    const void* RecordAddress() const;
    intptr_t Answer(const HostCall& call);
    intptr_t CopyText(int32_t pin, int32_t size, void* buffer) const;
    void EnsureBuffers();
    void HandOutBuffers();
    void QueueDefaults();
    void RunFactoryBlock(int32_t frames, int32_t offset);
    // One processing call, checked for what it wrote.
    void ProcessChecked(int32_t offset, int32_t frames);
    bool TakeDueEvent(TbEvent* event);
    int32_t FramesUntilNextEvent(int32_t limit) const;
    void DeliverToFactory(TbEvent event);
    void WritePinValue(int32_t pin, int32_t value);

    TBModuleRecord* m_record;
    TBFactoryRecord* m_factory;
    HostConditions m_conditions;
    bool m_described = false;
    std::vector<TBPinInfo> m_pins;
    int32_t m_pin_count = -1;
    std::vector<bool> m_connected;
    std::map<int32_t, std::string> m_texts;
    PinBuffers m_buffers;
    std::vector<TbEvent> m_pending;
    uint32_t m_clock = 0;
    uint32_t m_buffer_clock = 0;
    std::vector<HostCall> m_calls;
    bool m_require_outputs_written = false;
    bool m_send_defaults = true;
    bool m_check_outputs = true;
    std::vector<const float*> m_shared;  // by pin; null for a buffer of its own
    // Each audio pin's variable and the buffer it is handed.
    std::vector<std::pair<void*, float*>> m_handed_out;
    bool m_handed_out_known = false;
    uint32_t m_processing_calls = 0;
    uint32_t m_processing_call = 0;
};

}  // namespace tbhost
