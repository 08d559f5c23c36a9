// One pin's description, and the codes it uses.
#pragma once

#include "TBAbi.h"

enum PinDirection {
    DIR_IN = 0,
    DIR_OUT = 1,
    DIR_PARAMETER = 3   // a setting of the module (DT_ENUM and DT_FLOAT only)
};

// What the module member named by TBPinInfo.variable must be.
enum PinDatatype {
    DT_ENUM = 0,    // int16_t; the selected value arrives in pin events
    DT_TEXT = 1,    // text storage of the host's making; the pin never touches it
    DT_MIDI = 2,    // no member (variable is null)
    DT_BOOL = 4,    // one byte, 0 or 1
    DT_AUDIO = 5,   // float*: the host writes the buffer pointer through `variable`
    DT_FLOAT = 6    // float; events carry its bit pattern
};

enum PinFlags {
    // The host may give the module more pins than it describes; every pin
    // past the described ones is made like the last described pin. Only the
    // last described pin's flag counts.
    PIN_FLAG_AUTO_DUPLICATE = 8,
    // On a DT_TEXT pin holding a file name; datatype_extra is then the bare
    // file extension, as "wav".
    PIN_FLAG_FILE_NAME = 16
    // Bits 4 and 64 are the host's own; modules pass them through unread.
};

// Owned by the caller (the host, or the SDK while it builds the pin table),
// filled by the module's DescribePin for one index on the dispatcher path.
// The texts are constant strings of the library.
//
// datatype_extra is an enumeration list ("latch=0,delaylatch=1" or bare
// labels "Fwd,Rev", numbered from 0), an integer range ("range:0,127"; a blank
// after the colon is accepted), or a file extension. default_value is the
// numeric value as decimal text; for an audio input, its level while nothing
// is connected, in volts (1.0 on the sample scale is "10").
struct TBPinInfo {
    void* variable;              // module member holding the value, or null
    int32_t direction;           // PinDirection
    int32_t datatype;            // PinDatatype
    const char* name;
    const char* default_value;   // or null
    const char* datatype_extra;  // or null
    int32_t flags;               // PinFlags bits
    int32_t reserved_28;
};

#if defined(__cplusplus)
TB_ABI_OFFSET(TBPinInfo, variable, 0);
TB_ABI_OFFSET(TBPinInfo, direction, 4);
TB_ABI_OFFSET(TBPinInfo, datatype, 8);
TB_ABI_OFFSET(TBPinInfo, name, 12);
TB_ABI_OFFSET(TBPinInfo, default_value, 16);
TB_ABI_OFFSET(TBPinInfo, datatype_extra, 20);
TB_ABI_OFFSET(TBPinInfo, flags, 24);
TB_ABI_OFFSET(TBPinInfo, reserved_28, 28);
TB_ABI_SIZE(TBPinInfo, 32);
#endif
