// Fixed-width building blocks of the host binary interface.
//
// The host is a 32-bit application: every field the interface gives as four
// bytes is a fixed 32-bit integer on every target, and every pointer field is
// a real pointer, so a 64-bit build has the natural wider layout of the same
// declarations. Results of the host callback and the dispatcher are
// pointer-wide (intptr_t): exactly the interface's 32-bit result on 32-bit
// targets, and wide enough on 64-bit targets for HOST_PIN_BUFFER to hand back
// a whole pointer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(__cplusplus)
#define TB_EXTERN_C extern "C"
#else
#define TB_EXTERN_C
#endif

// True where the interface's offsets hold literally (the host's platform).
#define TB_ABI_32BIT (INTPTR_MAX == INT32_MAX)

#if defined(__cplusplus)
// Compile-time check of one field's offset, for 32-bit targets only.
#define TB_ABI_OFFSET(type, field, offset) \
    static_assert(!TB_ABI_32BIT || offsetof(type, field) == (offset), #type "." #field " must sit at offset " #offset)
#define TB_ABI_SIZE(type, size) \
    static_assert(!TB_ABI_32BIT || sizeof(type) == (size), #type " must be " #size " bytes")
#endif
