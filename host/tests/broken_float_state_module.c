/* A module library without the SDK, and so without its entry guard: its
   processing call passes its input through, then leaves the floating-point
   unit rounding upward and with the invalid-operation exception masked, as a
   module that switches the unit for itself and forgets to switch back. */
#include "tb_sdk/TBModuleInfo.h"
#include "tb_sdk/TBModuleRecord.h"
#include "tb_sdk/TBPinInfo.h"

#include <fenv.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#define TB_BROKEN_EXPORT
#else
#define TB_BROKEN_EXPORT __attribute__((visibility("default")))
#endif

struct Module {
    struct TBModuleRecord record;
    float* in;
    float* out;
};

static void Process(struct TBModuleRecord* record, int32_t buffer_offset, int32_t sampleFrames) {
    struct Module* module = (struct Module*)record->object;
    for (int32_t i = buffer_offset; i < buffer_offset + sampleFrames; ++i) module->out[i] = module->in[i];
    fesetround(FE_UPWARD);
}

static intptr_t Dispatch(struct TBModuleRecord* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                         float opt) {
    struct Module* module = (struct Module*)record->object;
    (void)value;
    (void)opt;
    if (opcode == DISPATCH_SHUTDOWN) {
        free(module);
        return 1;
    }
    if (opcode == DISPATCH_DESCRIBE_MODULE && ptr != NULL) {
        struct TBModuleInfo* info = (struct TBModuleInfo*)ptr;
        info->name = "Broken float state";
        info->id = "tbbroken fpstate";
        info->about = "Leaves the host's floating-point state changed.";
        return 1;
    }
    if (opcode == DISPATCH_DESCRIBE_PIN && ptr != NULL && (index == 0 || index == 1)) {
        struct TBPinInfo* pin = (struct TBPinInfo*)ptr;
        pin->variable = index == 0 ? (void*)&module->in : (void*)&module->out;
        pin->direction = index == 0 ? DIR_IN : DIR_OUT;
        pin->datatype = DT_AUDIO;
        pin->name = index == 0 ? "In" : "Out";
        pin->default_value = index == 0 ? "0" : NULL;
        return 1;
    }
    return 0;
}

TB_BROKEN_EXPORT struct TBModuleRecord* tb_module_main(TBHostCallback host) {
    struct Module* module = (struct Module*)calloc(1, sizeof *module);
    (void)host;
    if (module == NULL) return NULL;
    module->record.magic = TB_RECORD_MAGIC;
    module->record.dispatcher = Dispatch;
    module->record.object = module;
    module->record.fixed_one = 1;
    module->record.process = Process;
    return &module->record;
}
