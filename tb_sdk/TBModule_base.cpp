#include "TBModule_base.h"

#include "TBCheck.h"
#include "TBHostFloatState.h"
#include "TBSampleClock.h"

#include <cstring>

namespace {

const TBCheckSite kCheckSite = {"tb_sdk/TBModule_base", "tb_sdk/TBModule_base.cpp"};
const intptr_t kSdkVersion = 1000;

TBModule_base* ModuleOf(TBModuleRecord* record) {
    return static_cast<TBModule_base*>(record->object);
}

intptr_t DispatcherEntry(TBModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                         float opt) {
    TBHostFloatGuard module_float_state;
    TBModule_base* module = ModuleOf(record);
    const intptr_t result = module->Dispatch(opcode, index, value, ptr, opt);
    if (opcode != DISPATCH_SHUTDOWN) return result;
    delete module;
    return 1;
}

void ProcessEntry(TBModuleRecord* record, int32_t buffer_offset, int32_t sampleFrames) {
    TBHostFloatGuard module_float_state;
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

// Events still queued go with the pool's memory.
TBModule_base::~TBModule_base() {}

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
    case DISPATCH_QUEUE_EVENT:
        if (ptr != nullptr) QueueEvent(*static_cast<const TbEvent*>(ptr));
        return 0;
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

// The host keeps its record. A host event claiming to be a scheduled call
// carries no call of this module's making, so its pointer is dropped rather
// than called.
void TBModule_base::QueueEvent(const TbEvent& event) {
    // A pin event before start-up names a pin that does not exist yet, and
    // its stamp counts from a clock that Startup() replaces: queued, it could
    // stay there for good. It is refused.
    if (event.type == EVENT_PIN && !TB_CHECK(HasPinTable(), "m_pins != 0", kCheckSite)) return;
    TBEventNode* node = m_pool.Take();
    if (node == nullptr) return;
    node->event = event;
    if (event.type == EVENT_CALL) node->event.ptr = nullptr;
    InsertEvent(&node->event);
}

void TBModule_base::QueueCall(uint32_t clock, TBCallFunction function) {
    TBEventNode* node = m_pool.Take();
    if (node == nullptr) return;
    node->call = TBDeferredCall{this, function};
    node->event = TbEvent{clock, EVENT_CALL, 0, 0, &node->call, nullptr};
    InsertEvent(&node->event);
}

// No queued stamp lies before the clock, which lets the queue order stamps
// across a wrap of the 32-bit clock.
void TBModule_base::InsertEvent(TbEvent* node) {
    const uint32_t clock = SampleClock();
    // Without checks an event stamped in the past becomes due now.
    if (!TB_CHECK(!ClockBefore(node->time_stamp, clock), "p_event->time_stamp >= SampleClock()", kCheckSite))
        node->time_stamp = clock;
    m_events.Insert(node, clock);
}

void TBModule_base::RunBlock(int32_t buffer_offset, int32_t sampleFrames) {
    if (!TB_CHECK(sampleFrames > 0, "sampleFrames > 0", kCheckSite)) return;
    uint32_t clock = SampleClock();
    const uint32_t end = clock + static_cast<uint32_t>(sampleFrames);
    int32_t remaining = sampleFrames;
    while (!m_events.Empty()) {
        int32_t ahead = ClockDistance(clock, m_events.First()->time_stamp);
        // Without checks an overdue event is delivered at once.
        if (!TB_CHECK(ahead >= 0, "next_event->time_stamp >= current_sample_clock", kCheckSite)) ahead = 0;
        const int32_t n = ahead < remaining ? ahead : remaining;
        if (n > 0) {
            (this->*m_process)(buffer_offset, n);
            remaining -= n;
            clock += static_cast<uint32_t>(n);
            StoreSampleClock(clock);
            if (remaining == 0) return;
            buffer_offset += n;
        }
        DeliverFirstEvent(clock);
    }
    if (TB_CHECK(remaining > 0, "sampleFrames > 0", kCheckSite)) (this->*m_process)(buffer_offset, remaining);
    StoreSampleClock(end);
}

// The first event is due at `clock`: its stamp, or, for an overdue event
// in a build without checks, the stamp it gets.
void TBModule_base::DeliverFirstEvent(uint32_t clock) {
    TbEvent* e = m_events.TakeFirst();
    e->time_stamp = clock;
    DeliverEvent(e);
    m_pool.Give(TBEventNode::Of(e));
}

void TBModule_base::DeliverEvent(TbEvent* e) {
    TB_CHECK(e->time_stamp == SampleClock(), "e->time_stamp == SampleClock()", kCheckSite);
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
        // The call record goes back to the pool with its node.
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
    PinNamedByHost(PinIndexOf(e->ptr))->ApplyChange(e->param1, e->param2);
}

void TBModule_base::Resync() {
    const uint32_t clock = static_cast<uint32_t>(AskHost(HOST_SAMPLE_CLOCK));
    StoreSampleClock(clock);
    m_events.Resync(clock);
}
