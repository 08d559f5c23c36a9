/*
 * Implements the factory-revision module base. The constructor fills the embedded record with
 * plain entries. These lead each host call back into the object, and each entry holds the module's
 * floating-point state for the call. The dispatcher entry maps opcodes to virtual operations. The
 * event entry routes pin, MIDI and scheduled-function events. Scheduled functions are registered
 * in a list, so a function pointer the host hands back runs only if this module scheduled it.
 */
#include "TBFactoryModule_base.h"

#include "TBHostFloatState.h"
#include "TBModuleRecord.h"

#include <cstring>
#include <new>

namespace tb_factory {

namespace {

TBModule_base* ModuleOf(void* object) {
    return static_cast<TBModule_base*>(object);
}

// record->object is the module set by the constructor, so the cast in ModuleOf recovers it.
intptr_t DispatcherEntry(TBFactoryRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                         float opt) {
    TBHostFloatGuard module_float_state;
    return ModuleOf(record->object)->Dispatch(opcode, index, value, ptr, opt);
}

void EventEntry(void* object, TbEvent* event) {
    TBHostFloatGuard module_float_state;
    if (event != nullptr) ModuleOf(object)->DeliverEvent(event);
}

// A pin event carries the pin index as a pointer value; a value outside 0 to INT32_MAX becomes -1.
int32_t PinIndexOf(const void* ptr) {
    const intptr_t index = reinterpret_cast<intptr_t>(ptr);
    return index >= 0 && index <= INT32_MAX ? static_cast<int32_t>(index) : -1;
}

}  // namespace

TBModule_base::TBModule_base(TBHostCallback host, int32_t host_context)
    : TBModuleCore(host, reinterpret_cast<TBModuleRecord*>(&m_record), TBSdkRevision::factory),
      m_process(&TBModule_base::ProcessNothing) {
    // Zeroing first leaves reserved_16 and reserved_32 at zero.
    std::memset(&m_record, 0, sizeof m_record);
    m_record.magic = TB_RECORD_MAGIC;
    m_record.fixed_one = 1;
    m_record.host_context = host_context;
    m_record.object = this;
    m_record.dispatcher = DispatcherEntry;
    // Until a module selects its own function, the host's processing calls reach ProcessNothing.
    m_record.process = m_process;
    m_record.event_entry = EventEntry;
}

TBModule_base::~TBModule_base() {
    delete[] m_scheduled;
}

void TBModule_base::ProcessNothing(void*, int32_t, int32_t) {}

intptr_t TBModule_base::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    switch (opcode) {
    case DISPATCH_STARTUP: Startup(); return 0;
    case DISPATCH_SHUTDOWN:
        Shutdown();
        // This also destroys the embedded record, so nothing may touch a member after it; the
        // answer 1 tells the host the record is gone.
        delete this;
        return 1;
    case DISPATCH_SAMPLE_RATE: ApplySampleRate(opt); return 0;
    case DISPATCH_BLOCK_SIZE: ApplyBlockSize(value); return 0;
    case DISPATCH_DESCRIBE_PIN:
        return ptr != nullptr && DescribePin(index, static_cast<TBPinInfo*>(ptr)) ? 1 : 0;
    case DISPATCH_RESYNC: Resync(); return 0;
    case DISPATCH_SPARE_CALL_12: SpareCall12(index, ptr); return 0;
    default: return 0;
    }
}

void TBModule_base::Startup() {
    BuildPinTable();
}

void TBModule_base::Shutdown() {}
bool TBModule_base::SpareQuery5(void*) { return false; }
bool TBModule_base::SpareQuery4(void*) { return false; }
void TBModule_base::Resync() {}
void TBModule_base::MidiReceived(uint32_t, MidiWord, int16_t) {}
void TBModule_base::SpareCall12(int32_t, void*) {}

void TBModule_base::DeliverEvent(TbEvent* event) {
    switch (event->type) {
    case EVENT_PIN: PinNamedByHost(PinIndexOf(event->ptr))->ApplyChange(event->param1); break;
    case EVENT_MIDI: MidiReceived(event->time_stamp, event->param1, static_cast<int16_t>(event->param2)); break;
    case EVENT_FUNCTION: CallScheduled(event->ptr); break;
    default: break;
    }
}

void TBModule_base::SelectProcessEntry(TBFactoryProcess function) {
    // Reselecting the current function neither rewrites the record nor asks the host.
    if (function == m_process) return;
    m_process = function;
    m_record.process = function;
    AskHost(HOST_PROCESS_CHANGED);
}

void TBModule_base::PostEvent(uint32_t time_stamp, int32_t type, int32_t param1, int32_t param2, void* ptr) {
    // The event lives on this stack, so the host must take what it needs during AskHost.
    TbEvent event = {time_stamp, type, param1, param2, ptr, nullptr};
    AskHost(HOST_POST_EVENT, 0, 0, &event);
}

void TBModule_base::ScheduleFunction(uint32_t time_stamp, TBScheduledFunction function) {
    bool known = false;
    for (int32_t i = 0; i < m_scheduled_count && !known; ++i) known = m_scheduled[i] == function;
    if (!known) {
        // The list grows by one entry for each new function. On allocation failure the call is
        // neither registered nor posted.
        TBScheduledFunction* grown = new (std::nothrow) TBScheduledFunction[m_scheduled_count + 1];
        if (grown == nullptr) return;
        for (int32_t i = 0; i < m_scheduled_count; ++i) grown[i] = m_scheduled[i];
        grown[m_scheduled_count++] = function;
        delete[] m_scheduled;
        m_scheduled = grown;
    }
    PostEvent(time_stamp, EVENT_FUNCTION, 0, 0, reinterpret_cast<void*>(function));
}

void TBModule_base::CallScheduled(const void* ptr) {
    // A pointer that matches no registered function is ignored.
    for (int32_t i = 0; i < m_scheduled_count; ++i) {
        if (reinterpret_cast<const void*>(m_scheduled[i]) != ptr) continue;
        m_scheduled[i](this);
        return;
    }
}

}  // namespace tb_factory
