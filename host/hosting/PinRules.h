// What a pin description says about the pin, each rule in one place: which
// pins the host feeds, which the module writes, and which codes a
// description may use. Every part of the host asks these, so that a pin is
// an input to all of them alike.
#pragma once

#include "tb_sdk/TBPinInfo.h"

#include <stdint.h>

namespace tbhost {

// A datatype code that the interface knows and no pin in this system uses;
// the SDK stores nothing for it. A description may still carry it.
constexpr int32_t kUnusedDatatypeCode = 3;

// The module writes it; the host reads it.
inline bool IsOutputPin(const TBPinInfo& pin) {
    return pin.direction == DIR_OUT;
}

// The host writes it: inputs and parameters, and a pin of a direction that is
// no direction, which the host feeds as it feeds an input.
inline bool IsInputPin(const TBPinInfo& pin) {
    return !IsOutputPin(pin);
}

inline bool IsAudioInput(const TBPinInfo& pin) {
    return pin.datatype == DT_AUDIO && IsInputPin(pin);
}

inline bool IsAudioOutput(const TBPinInfo& pin) {
    return pin.datatype == DT_AUDIO && IsOutputPin(pin);
}

// An input whose value arrives in pin events alone (no buffer, no text): a
// float parameter, a switch, an enumeration.
inline bool IsValueInput(const TBPinInfo& pin) {
    return (pin.datatype == DT_FLOAT || pin.datatype == DT_BOOL || pin.datatype == DT_ENUM) && IsInputPin(pin);
}

// A text input holding the name of a file for the module to read.
inline bool IsFileNameInput(const TBPinInfo& pin) {
    return pin.datatype == DT_TEXT && (pin.flags & PIN_FLAG_FILE_NAME) != 0 && IsInputPin(pin);
}

inline bool IsKnownDirection(int32_t direction) {
    return direction == DIR_IN || direction == DIR_OUT || direction == DIR_PARAMETER;
}

inline bool IsKnownDatatype(int32_t datatype) {
    return datatype == DT_ENUM || datatype == DT_TEXT || datatype == DT_MIDI || datatype == kUnusedDatatypeCode ||
           datatype == DT_BOOL || datatype == DT_AUDIO || datatype == DT_FLOAT;
}

}  // namespace tbhost
