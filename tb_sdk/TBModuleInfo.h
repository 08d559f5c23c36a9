// The module's description, as the host asks for it.
#pragma once

#include "TBAbi.h"

// Owned by the host, filled by the module on DISPATCH_DESCRIBE_MODULE (or by
// the factory revision's getModuleProperties). The texts are constant strings
// of the library: the host may keep the pointers while the library is loaded.
struct TBModuleInfo {
    const char* name;    // display name
    const char* id;      // unique identifier of the module kind
    const char* about;   // help text, lines separated by "\n"
    int32_t unused_12;   // never written by a module
    int32_t unused_16;   // never written by a module
    int32_t flags;       // written only by the factory entry
};

#if defined(__cplusplus)
TB_ABI_OFFSET(TBModuleInfo, name, 0);
TB_ABI_OFFSET(TBModuleInfo, id, 4);
TB_ABI_OFFSET(TBModuleInfo, about, 8);
TB_ABI_OFFSET(TBModuleInfo, unused_12, 12);
TB_ABI_OFFSET(TBModuleInfo, unused_16, 16);
TB_ABI_OFFSET(TBModuleInfo, flags, 20);
TB_ABI_SIZE(TBModuleInfo, 24);
#endif
