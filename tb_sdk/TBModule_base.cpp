#include "TBModule_base.h"

#include "TBCheck.h"
#include "TBSampleClock.h"

#include <cstring>
#include <new>

namespace {

const char kCheckSource[] = "tb_sdk/TBModule_base";
const intptr_t kSdkVersion = 1000;

TBModule_base* ModuleOf(TBModuleRecord* record) {
    return static_cast<TBModule_base*>(record->object);
}

intptr_t DispatcherEntry(TBModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                         float opt) {
    TBModule_base* module = ModuleOf(record);
    const intptr_t result = module->Dispatch(opcode, index, value, ptr, opt);
    if (opcode != DISPATCH_SHUTDOWN) return result;
    delete module;
    return 1;
}

void ProcessEntry(TBModuleRecord* record, int32_t buffer_offset, int32_t sampleFrames) {
    ModuleOf(record)->RunBlock(buffer_offset, sampleFrames);
}

TBSdkRevision RevisionOf(TBSdkState state) {
    return state == TBSdkState::earlier ? TBSdkRevision::single_module_earlier : TBSdkRevision::single_module;
}

// A pin index travels in a pointer-wide field; anything outside int32_t
// names no pin.
int32_t PinIndexOf(const void* ptr) {
    const intptr_t index = reinterpret_cast<intptr_t>(ptr);
    return index >= 0 && index <= INT32_MAX ? static_cast<int32_t>(index) : -1;
}

}  // namespace

TBModule_base::TBModule_base(TBHostCallback host, TBSdkState state)
    : TBModuleCore(host, &m_record, RevisionOf(state)), m_process(&TBModule_base::ProcessNothing) {
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = TB_RECORD_MAGIC;
    m_record.dispatcher = DispatcherEntry;
    m_record.object = this;
    m_record.fixed_one = 1;
    m_record.process = ProcessEntry;
}

TBModule_base::~TBModule_base() {
    while (m_events != nullptr) {
        TbEvent* e = m_events;
        m_events = e->next;
        FreeEvent(e);
    }
}

void TBModule_base::ProcessNothing(int32_t, int32_t) {}

// A description asked into no record answers 0 rather than writing through
// a null pointer.
intptr_t TBModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (opcode) {
    case DISPATCH_STARTUP: Startup(); return 0;
    case DISPATCH_SHUTDOWN: Shutdown(); return 0;
    case DISPATCH_SAMPLE_RATE: ApplySampleRate(opt); return 0;
    case DISPATCH_BLOCK_SIZE: ApplyBlockSize(value); return 0;
    case DISPATCH_SPARE_QUERY_4: return SpareQuery4(ptr) ? 1 : 0;
    case DISPATCH_SPARE_QUERY_5: return SpareQuery5(ptr) ? 1 : 0;
    case DISPATCH_DESCRIBE_PIN:
        return ptr != nullptr && DescribePin(index, static_cast<TBPinInfo*>(ptr)) ? 1 : 0;
    case DISPATCH_QUEUE_EVENT: QueueHostEvent(static_cast<const TbEvent*>(ptr)); return 0;
    case DISPATCH_RESYNC: Resync(); return 0;
    case DISPATCH_DESCRIBE_MODULE:
        return ptr != nullptr && DescribeModule(static_cast<TBModuleInfo*>(ptr)) ? 1 : 0;
    case DISPATCH_IS_IDLE: return IsIdle() ? 1 : 0;
    case DISPATCH_SDK_VERSION: return Revision() == TBSdkRevision::single_module ? kSdkVersion : 0;
    default: return 0;
    }
}

void TBModule_base::Startup() {
    StoreSampleClock(static_cast<uint32_t>(AskHost(HOST_SAMPLE_CLOCK)));
    BuildPinTable();
}

void TBModule_base::Shutdown() {}
bool TBModule_base::DescribeModule(TBModuleInfo*) { return false; }
bool TBModule_base::SpareQuery5(void*) { return false; }
bool TBModule_base::SpareQuery4(void*) { return false; }
void TBModule_base::MidiReceived(uint32_t, MidiWord, int16_t) {}

// The host keeps its record; the module queues a copy. A host event claiming
// to be a scheduled call carries no call of this module's making, so its
// pointer is dropped rather than called.
void TBModule_base::QueueHostEvent(const TbEvent* host_event) {
    if (host_event == nullptr) return;
    TbEvent* node = new (std::nothrow) TbEvent;
    if (node == nullptr) return;
    node->time_stamp = host_event->time_stamp;
    node->type = host_event->type;
    node->param1 = host_event->param1;
    node->param2 = host_event->param2;
    node->ptr = host_event->type == EVENT_CALL ? nullptr : host_event->ptr;
    node->next = nullptr;
    QueueEvent(node);
}

void TBModule_base::QueueEvent(TbEvent* p_event) {
    const uint32_t clock = SampleClock();
    // Without checks an event stamped in the past becomes due now.
    if (!TB_CHECK(!ClockBefore(p_event->time_stamp, clock), "p_event->time_stamp >= SampleClock()", kCheckSource))
        p_event->time_stamp = clock;
    // Every queued stamp lies at or after the clock, so the distance from the
    // clock orders them across a wrap of the 32-bit clock.
    const uint32_t ahead = p_event->time_stamp - clock;
    TbEvent** link = &m_events;
    while (*link != nullptr && ahead >= (*link)->time_stamp - clock) link = &(*link)->next;
    p_event->next = *link;
    *link = p_event;
}

void TBModule_base::QueueCall(uint32_t clock, TBCallFunction function) {
    TBDeferredCall* call = new (std::nothrow) TBDeferredCall{this, function};
    TbEvent* node = new (std::nothrow) TbEvent{clock, EVENT_CALL, 0, 0, call, nullptr};
    if (call == nullptr || node == nullptr) {
        delete call;
        delete node;
        return;
    }
    QueueEvent(node);
}

void TBModule_base::FreeEvent(TbEvent* e) {
    if (e->type == EVENT_CALL) delete static_cast<TBDeferredCall*>(e->ptr);
    delete e;
}

void TBModule_base::RunBlock(int32_t buffer_offset, int32_t sampleFrames) {
    if (!TB_CHECK(sampleFrames > 0, "sampleFrames > 0", kCheckSource)) return;
    uint32_t clock = SampleClock();
    const uint32_t end = clock + static_cast<uint32_t>(sampleFrames);
    int32_t remaining = sampleFrames;
    while (m_events != nullptr) {
        TbEvent* next_event = m_events;
        int32_t ahead = ClockDistance(clock, next_event->time_stamp);
        // Without checks an overdue event is delivered at once.
        if (!TB_CHECK(ahead >= 0, "next_event->time_stamp >= current_sample_clock", kCheckSource)) {
            next_event->time_stamp = clock;
            ahead = 0;
        }
        const int32_t n = ahead < remaining ? ahead : remaining;
        if (n > 0) {
            (this->*m_process)(buffer_offset, n);
            remaining -= n;
            clock += static_cast<uint32_t>(n);
            StoreSampleClock(clock);
            if (remaining == 0) return;
            buffer_offset += n;
        }
        m_events = next_event->next;
        DeliverEvent(next_event);
        FreeEvent(next_event);
    }
    if (TB_CHECK(remaining > 0, "sampleFrames > 0", kCheckSource)) (this->*m_process)(buffer_offset, remaining);
    StoreSampleClock(end);
}

void TBModule_base::DeliverEvent(TbEvent* e) {
    TB_CHECK(e->time_stamp == SampleClock(), "e->time_stamp == SampleClock()", kCheckSource);
    switch (e->type) {
    case EVENT_PIN:
        DeliverPinEvent(e);
        break;
    case EVENT_MIDI:
        MidiReceived(e->time_stamp, e->param1, static_cast<int16_t>(e->param2));
        break;
    case EVENT_CALL: {
        TBDeferredCall* call = static_cast<TBDeferredCall*>(e->ptr);
        if (call == nullptr) break;
        (call->object->*call->function)();
        delete call;
        e->ptr = nullptr;
        break;
    }
    default:
        break;
    }
}

// A pin the table does not hold is inert, so an event naming a bad index is
// dropped there.
void TBModule_base::DeliverPinEvent(const TbEvent* e) {
    PinAt(PinIndexOf(e->ptr))->ApplyChange(e->param1, e->param2);
}

void TBModule_base::Resync() {
    const uint32_t clock = static_cast<uint32_t>(AskHost(HOST_SAMPLE_CLOCK));
    StoreSampleClock(clock);
    for (TbEvent* e = m_events; e != nullptr; e = e->next)
        if (ClockBefore(e->time_stamp, clock)) e->time_stamp = clock;
}
