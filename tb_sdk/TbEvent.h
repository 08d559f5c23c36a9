// An event stamped with the sample clock at which it takes effect.
#pragma once

#include "TBAbi.h"

enum EventType {
    EVENT_PIN = 0,        // ptr: pin index; param1: new PinStatus; param2: new value
    EVENT_MIDI = 2,       // param1: MidiWord; low 16 bits of param2: extra value
    EVENT_CALL = 3,       // ptr: a TBDeferredCall the module scheduled itself
    EVENT_FUNCTION = 21   // factory revision: ptr: the module's own function
};

// Handed over by the host with DISPATCH_QUEUE_EVENT: owned by the host and
// valid only during that call; the module queues its own copy. Queue nodes
// are owned by the module from queueing until delivery. Any other type is
// delivered as a no-op.
struct TbEvent {
    uint32_t time_stamp;   // sample clock at which the event takes effect
    int32_t type;          // EventType
    int32_t param1;
    int32_t param2;
    void* ptr;
    struct TbEvent* next;  // the module's queue link; ignored in host events
};

#if defined(__cplusplus)
TB_ABI_OFFSET(TbEvent, time_stamp, 0);
TB_ABI_OFFSET(TbEvent, type, 4);
TB_ABI_OFFSET(TbEvent, param1, 8);
TB_ABI_OFFSET(TbEvent, param2, 12);
TB_ABI_OFFSET(TbEvent, ptr, 16);
TB_ABI_OFFSET(TbEvent, next, 20);
TB_ABI_SIZE(TbEvent, 24);
#endif
