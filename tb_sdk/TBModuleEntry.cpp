// The single-module library's entry. The library exports it under the name
// `main` (a linker alias on ELF, a module-definition file on Windows), a name
// C++ reserves for the program's own entry point.
#include "TBEntryVisibility.h"
#include "TBHostFloatState.h"
#include "TBModule_base.h"

extern "C" TB_ENTRY_VISIBILITY TBModuleRecord* tb_module_main(TBHostCallback host) {
    TBHostFloatGuard module_float_state;
    TBModule_base* module = tb_new_module(host);
    return module != nullptr ? module->Record() : nullptr;
}
