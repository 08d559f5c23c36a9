// Base class of every module of the factory SDK revision. The host calls the
// selected processing function directly and delivers each event through the
// record's event entry at its time; pins take the status alone from a pin
// event, the host keeping the values current at the pins' variables.
#pragma once

#include "TBFactoryRecord.h"
#include "TBHostFloatState.h"
#include "TBModuleCore.h"

namespace tb_factory {

class TBModule_base;

namespace detail {
template <class Member>
struct MemberClass;
template <class Module, class Result, class... Args>
struct MemberClass<Result (Module::*)(Args...)> {
    using type = Module;
};
}  // namespace detail

// A scheduled function: the module itself is its only argument.
typedef void (*TBScheduledFunction)(TBModule_base* module);

class TBModule_base : public TBModuleCore {
public:
    TBModule_base(TBHostCallback host, int32_t host_context);
    ~TBModule_base() override;

    // The record handed to the host; it lives as long as this object.
    TBFactoryRecord* Record() { return &m_record; }

    // Event entry: acts on the host's event at once (pin status, MIDI, a
    // scheduled function). The event is the host's, valid during this call.
    virtual void DeliverEvent(TbEvent* event);
    // Dispatcher path: turns a DispatchOpcode into the operation below and
    // answers the host; DISPATCH_SHUTDOWN also destroys the object.
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // DISPATCH_STARTUP: builds the pin table; no table when the host counts
    // no pins. Overrides call it first.
    virtual void Startup();
    // DISPATCH_SHUTDOWN, just before the object destroys itself. The base
    // does nothing.
    virtual void Shutdown();
    // No dispatcher opcode reaches these two in this revision; false.
    virtual bool SpareQuery5(void* ptr);
    virtual bool SpareQuery4(void* ptr);
    // DISPATCH_RESYNC: nothing, the clock being the host's.
    virtual void Resync();
    // Event entry: a MIDI event, with its stamp as `clock`. The base does
    // nothing.
    virtual void MidiReceived(uint32_t clock, MidiWord message, int16_t extra);
    // DISPATCH_SPARE_CALL_12: the host's own call. The base does nothing.
    virtual void SpareCall12(int32_t index, void* ptr);

    // Makes the member function `Function` (of the module's own class,
    // taking buffer_offset and sampleFrames) the one the host calls, through
    // a plain-C thunk that runs it in the module's floating-point state. A
    // real switch rewrites the record's `process` and tells the host.
    template <auto Function>
    void SelectProcessFunction() {
        SelectProcessEntry(&ProcessThunk<Function>);
    }

    // Hands the host an event to deliver back through the event entry.
    void PostEvent(uint32_t time_stamp, int32_t type, int32_t param1, int32_t param2, void* ptr);
    // Calls the member function `Function` (no arguments) at `time_stamp`.
    template <auto Function>
    void ScheduleCall(uint32_t time_stamp) {
        ScheduleFunction(time_stamp, &CallThunk<Function>);
    }

private:
    template <auto Function>
    static void ProcessThunk(void* object, int32_t buffer_offset, int32_t sampleFrames) {
        TBHostFloatGuard module_float_state;
        using Module = typename detail::MemberClass<decltype(Function)>::type;
        (static_cast<Module*>(static_cast<TBModule_base*>(object))->*Function)(buffer_offset, sampleFrames);
    }
    template <auto Function>
    static void CallThunk(TBModule_base* module) {
        using Module = typename detail::MemberClass<decltype(Function)>::type;
        (static_cast<Module*>(module)->*Function)();
    }
    static void ProcessNothing(void* object, int32_t buffer_offset, int32_t sampleFrames);
    void SelectProcessEntry(TBFactoryProcess function);

    void ScheduleFunction(uint32_t time_stamp, TBScheduledFunction function);
    void CallScheduled(const void* ptr);

    TBFactoryRecord m_record;
    TBFactoryProcess m_process;
    // Every function this module has scheduled: an EVENT_FUNCTION the host
    // hands back runs only if it names one of them.
    TBScheduledFunction* m_scheduled = nullptr;
    int32_t m_scheduled_count = 0;
};

}  // namespace tb_factory

// Defined by each factory-revision module library: the texts of its one
// module kind, and the construction of its module object (without throwing;
// null when out of memory).
struct TBModuleKind {
    const char* name;
    const char* id;
    const char* about;
};
extern const TBModuleKind tb_module_kind;
tb_factory::TBModule_base* tb_new_module(TBHostCallback host, int32_t host_context);
