// Base class of every module of the single-module SDK revision: owns the
// record handed to the host, turns dispatcher calls into virtual operations,
// keeps the sample clock and the event queue, and splits each block at the
// exact sample of every queued event.
#pragma once

#include "TBEventPool.h"
#include "TBEventQueue.h"
#include "TBModuleCore.h"
#include "TBModuleInfo.h"
#include "TBModuleRecord.h"
#include "TbEvent.h"

class TBModule_base;

// A processing function: produces `sampleFrames` samples from index
// `buffer_offset` of the pin buffers, with SampleClock() on the first of them.
typedef void (TBModule_base::*TBProcessFunction)(int32_t buffer_offset, int32_t sampleFrames);

// The earlier state of this revision answers DISPATCH_SDK_VERSION with 0 and
// builds its pin table by the earlier rules (see TBSdkRevision).
enum class TBSdkState { current, earlier };

class TBModule_base : public TBModuleCore {
public:
    explicit TBModule_base(TBHostCallback host, TBSdkState state = TBSdkState::current);
    ~TBModule_base() override;

    // The record handed to the host; it lives as long as this object.
    TBModuleRecord* Record() { return &m_record; }

    // Processing entry: runs the current processing function up to each due
    // event, delivers it with the clock standing on its sample, and goes on.
    virtual void RunBlock(int32_t buffer_offset, int32_t sampleFrames);
    // Dispatcher path: turns a DispatchOpcode into the operation below and
    // answers the host. Unknown opcodes answer 0.
    virtual intptr_t Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt);
    // DISPATCH_STARTUP: reads the host's clock and builds the pin table.
    // Overrides call it first.
    virtual void Startup();
    // DISPATCH_SHUTDOWN, just before the dispatcher entry destroys the
    // object. The base does nothing.
    virtual void Shutdown();
    // Processing path (from RunBlock): acts on one due event, with the clock
    // standing on its stamp. The event node is the module's; RunBlock frees it.
    virtual void DeliverEvent(TbEvent* e);
    // DISPATCH_DESCRIBE_MODULE: fills the host's record with constant texts
    // of the library and answers true. The base answers false.
    virtual bool DescribeModule(TBModuleInfo* info);
    // DISPATCH_SPARE_QUERY_5 and _4: the host's own queries; false unless a
    // module knows what the host asks.
    virtual bool SpareQuery5(void* ptr);
    virtual bool SpareQuery4(void* ptr);
    // DISPATCH_RESYNC: re-reads the host's clock; events that fell behind it
    // become due now, ahead of the others and in the order they had.
    virtual void Resync();
    // Processing path: a MIDI event, at its own sample (`clock`). The base
    // does nothing.
    virtual void MidiReceived(uint32_t clock, MidiWord message, int16_t extra);

    // Takes effect from the next stretch: the next event boundary of the
    // current block, or the next block.
    template <class Module>
    void SelectProcessFunction(void (Module::*function)(int32_t, int32_t)) {
        m_process = static_cast<TBProcessFunction>(function);
    }

    // Queues a copy of `event` (its `next` ignored) in a node of the
    // module's pool, behind every queued event with an equal or earlier
    // stamp. An EVENT_CALL copy carries no call: scheduled calls are made
    // with ScheduleCall. Dropped when no node can be had.
    void QueueEvent(const TbEvent& event);

    // Calls `function` on this module when the clock reaches `clock`.
    template <class Module>
    void ScheduleCall(uint32_t clock, void (Module::*function)()) {
        QueueCall(clock, static_cast<TBCallFunction>(function));
    }

    // True when no event is queued (the host's DISPATCH_IS_IDLE).
    bool IsIdle() const { return m_events.Empty(); }

private:
    void ProcessNothing(int32_t buffer_offset, int32_t sampleFrames);
    void QueueCall(uint32_t clock, TBCallFunction function);
    void InsertEvent(TbEvent* node);
    void DeliverFirstEvent(uint32_t clock);
    void DeliverPinEvent(const TbEvent* e);

    TBModuleRecord m_record;
    TBProcessFunction m_process;
    TBEventPool m_pool;
    TBEventQueue m_events{m_pool};  // nodes of m_pool
};

// Defined by each module library: allocates (without throwing) and constructs
// its module, or answers null.
TBModule_base* tb_new_module(TBHostCallback host);
