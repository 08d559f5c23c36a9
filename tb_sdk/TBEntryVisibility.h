// Marks a library entry visible to the linker; the library's export list
// (version script or module-definition file) decides what is exported.
#pragma once

#if defined(__GNUC__) && !defined(_WIN32)
#define TB_ENTRY_VISIBILITY __attribute__((visibility("default")))
#else
#define TB_ENTRY_VISIBILITY
#endif
