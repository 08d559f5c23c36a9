// The single-module library's entry. The library exports it under the name
// `main` (a linker alias on ELF, a module-definition file on Windows), a name
// C++ reserves for the program's own entry point.
#include "TBModule_base.h"

// Visible to the linker so that the alias can be exported; the export list
// keeps it out of the library's dynamic symbols.
#if defined(__GNUC__) && !defined(_WIN32)
#define TB_ENTRY_VISIBILITY __attribute__((visibility("default")))
#else
#define TB_ENTRY_VISIBILITY
#endif

extern "C" TB_ENTRY_VISIBILITY TBModuleRecord* tb_module_main(TBHostCallback host) {
    TBModule_base* module = tb_new_module(host);
    return module != nullptr ? module->Record() : nullptr;
}

#if defined(_WIN32)
#include <windows.h>

// The library's instance handle, recorded at load for any code that needs
// the library's own resources.
HINSTANCE tb_instance_handle = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD, LPVOID) {
    tb_instance_handle = instance;
    return TRUE;
}
#endif
