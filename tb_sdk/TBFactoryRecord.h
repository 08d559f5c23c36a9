// The factory revision of the interface: a library offers its module kinds
// through getModuleProperties and makeModule, and the host drives each
// module through this record's three entries. The host calls the module's
// processing function itself and hands each event back to the module at the
// event's time, so the module keeps no queue and no clock of its own.
#pragma once

#include "TBHostCallback.h"
#include "TBModuleInfo.h"
#include "TbEvent.h"

struct TBFactoryRecord;

// Dispatcher entry: as in the single-module revision, with this record
// first. Runs on the host's dispatcher call path.
typedef intptr_t (*TBFactoryDispatcherEntry)(struct TBFactoryRecord* record, int32_t opcode, int32_t index,
                                             int32_t value, void* ptr, float opt);

// The module's selected processing function itself; `object` is the record's
// `object`. Produces `sampleFrames` samples from index `buffer_offset` of the
// pin buffers. Runs on the host's processing call path.
typedef void (*TBFactoryProcess)(void* object, int32_t buffer_offset, int32_t sampleFrames);

// Event entry: the module acts on `event` at once. `event` is owned by the
// host and valid only during this call. `object` is the record's `object`.
typedef void (*TBEventEntry)(void* object, struct TbEvent* event);

// Owned by the module: embedded in the module object, zeroed and filled by
// its constructor, valid from makeModule until the dispatcher returns 1 for
// DISPATCH_SHUTDOWN. The module rewrites `process` whenever it selects
// another processing function, and says so with HOST_PROCESS_CHANGED.
// 48 bytes on the host's 32-bit platform.
struct TBFactoryRecord {
    int32_t magic;          // TB_RECORD_MAGIC ("{PBT" in memory)
    int32_t fixed_one;      // always 1
    int32_t host_context;   // makeModule's fourth argument, kept for the host
    void* object;           // the module object containing this record
    int32_t reserved_16;
    TBFactoryDispatcherEntry dispatcher;
    TBFactoryProcess process;
    TBEventEntry event_entry;
    int32_t reserved_32[4];
};

#if defined(__cplusplus)
TB_ABI_OFFSET(TBFactoryRecord, magic, 0);
TB_ABI_OFFSET(TBFactoryRecord, fixed_one, 4);
TB_ABI_OFFSET(TBFactoryRecord, host_context, 8);
TB_ABI_OFFSET(TBFactoryRecord, object, 12);
TB_ABI_OFFSET(TBFactoryRecord, reserved_16, 16);
TB_ABI_OFFSET(TBFactoryRecord, dispatcher, 20);
TB_ABI_OFFSET(TBFactoryRecord, process, 24);
TB_ABI_OFFSET(TBFactoryRecord, event_entry, 28);
TB_ABI_OFFSET(TBFactoryRecord, reserved_32, 32);
TB_ABI_SIZE(TBFactoryRecord, 48);
#endif

// Exported as `getModuleProperties`. Sets info->flags to TB_MODULE_KIND_FLAGS
// for every index; for a kind the library holds (index 0) also fills name,
// id and about and answers 1, else answers 0 and leaves them. `info` is owned
// by the host. Called by the host on its loading thread.
typedef int32_t (*TBGetModulePropertiesEntry)(int32_t index, struct TBModuleInfo* info);

// Exported as `makeModule`. Creates a new, independent object of `type`
// (TB_MODULE_TYPE_OBJECT) for kind `index` and returns its record, or null
// for an unknown kind or type or when out of memory. `host_context` is kept
// in the record for the host.
typedef struct TBFactoryRecord* (*TBMakeModuleEntry)(int32_t index, int32_t type, TBHostCallback host,
                                                     int32_t host_context);

#define TB_MODULE_KIND_FLAGS 2080   /* the host's own meaning */
#define TB_MODULE_TYPE_OBJECT 1
