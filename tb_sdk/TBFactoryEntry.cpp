// The factory revision's two exported entries.
#include "TBEntryVisibility.h"
#include "TBFactoryModule_base.h"
#include "TBHostFloatState.h"

namespace {
// The one module kind and the one type of object this library makes.
const int32_t kModuleKindIndex = 0;
}  // namespace

extern "C" TB_ENTRY_VISIBILITY int32_t getModuleProperties(int32_t index, TBModuleInfo* info) {
    TBHostFloatGuard module_float_state;
    if (info == nullptr) return 0;
    info->flags = TB_MODULE_KIND_FLAGS;
    if (index != kModuleKindIndex) return 0;
    info->name = tb_module_kind.name;
    info->id = tb_module_kind.id;
    info->about = tb_module_kind.about;
    return 1;
}

extern "C" TB_ENTRY_VISIBILITY TBFactoryRecord* makeModule(int32_t index, int32_t type, TBHostCallback host,
                                                           int32_t host_context) {
    TBHostFloatGuard module_float_state;
    if (index != kModuleKindIndex || type != TB_MODULE_TYPE_OBJECT) return nullptr;
    tb_factory::TBModule_base* module = tb_new_module(host, host_context);
    return module != nullptr ? module->Record() : nullptr;
}
