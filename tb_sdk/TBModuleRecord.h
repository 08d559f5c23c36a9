// The record a single-module library hands its host, and the entries on it.
#pragma once

#include "TBHostCallback.h"

// Dispatcher entry: the host's way into the module for everything but
// processing. Same arguments and result as TBHostCallback; `record` is the
// record `main` returned. Runs on the host's dispatcher call path.
typedef intptr_t (*TBDispatcherEntry)(struct TBModuleRecord* record, int32_t opcode, int32_t index,
                                      int32_t value, void* ptr, float opt);

// Processing entry: produces `sampleFrames` (> 0) samples starting at index
// `buffer_offset` of the pin buffers. Runs on the host's processing call path.
typedef void (*TBProcessEntry)(struct TBModuleRecord* record, int32_t buffer_offset, int32_t sampleFrames);

#define TB_RECORD_MAGIC 0x5442507B  /* 'TBP{': bytes in memory "{PBT" */

// Owned by the module: embedded in the module object, filled by its
// constructor (zeroed first), valid from `main` until the dispatcher returns
// 1 for DISPATCH_SHUTDOWN. The host only reads it; the module reads back
// nothing but `object`. 108 bytes on the host's 32-bit platform.
struct TBModuleRecord {
    int32_t magic;                 // TB_RECORD_MAGIC
    TBDispatcherEntry dispatcher;
    int32_t reserved_8[6];
    void* object;                  // the module object containing this record
    int32_t reserved_36;
    int32_t fixed_one;             // always 1
    TBProcessEntry process;
    int32_t reserved_48[15];
};

#if defined(__cplusplus)
TB_ABI_OFFSET(TBModuleRecord, magic, 0);
TB_ABI_OFFSET(TBModuleRecord, dispatcher, 4);
TB_ABI_OFFSET(TBModuleRecord, reserved_8, 8);
TB_ABI_OFFSET(TBModuleRecord, object, 32);
TB_ABI_OFFSET(TBModuleRecord, reserved_36, 36);
TB_ABI_OFFSET(TBModuleRecord, fixed_one, 40);
TB_ABI_OFFSET(TBModuleRecord, process, 44);
TB_ABI_OFFSET(TBModuleRecord, reserved_48, 48);
TB_ABI_SIZE(TBModuleRecord, 108);
#endif

// The single-module library's only export, named `main` in the library's
// symbol table. Creates a new, independent module object on every call and
// returns its record, or null when it could not be allocated. `host` may be
// null. Called by the host on its loading thread.
typedef struct TBModuleRecord* (*TBMainEntry)(TBHostCallback host);

// Opcodes the host sends through TBModuleRecord.dispatcher. Unknown codes do
// nothing and answer 0.
enum DispatchOpcode {
    DISPATCH_STARTUP = 0,          // builds the pin table; answers 0
    DISPATCH_SHUTDOWN = 1,         // destroys the module; answers 1, record gone
    DISPATCH_SAMPLE_RATE = 2,      // opt: samples per second; answers 0
    DISPATCH_BLOCK_SIZE = 3,       // value: block size in samples; answers 0
    DISPATCH_SPARE_QUERY_4 = 4,    // ptr; answers 0/1
    DISPATCH_SPARE_QUERY_5 = 5,    // ptr; answers 0/1
    DISPATCH_DESCRIBE_PIN = 6,     // index, ptr: TBPinInfo*; answers 0 for no such pin
    DISPATCH_QUEUE_EVENT = 7,      // ptr: TbEvent*, owned by the host, copied; answers 0
    DISPATCH_RESYNC = 8,           // re-reads the host clock; answers 0
    DISPATCH_DESCRIBE_MODULE = 9,  // ptr: TBModuleInfo*; answers 0/1
    DISPATCH_IS_IDLE = 10,         // answers 1 when no event is queued
    DISPATCH_SDK_VERSION = 11,     // answers 1000 (0 in the SDK's earlier state)
    DISPATCH_SPARE_CALL_12 = 12    // nothing in this revision; answers 0
};
