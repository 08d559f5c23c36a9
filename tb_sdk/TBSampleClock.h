// Sample clocks are unsigned 32-bit counts that wrap after 2^32 samples
// (about 25 hours at 48 kHz). They are compared as distances modulo 2^32, so
// that a clock just after the wrap still counts as later than one just before.
#pragma once

#include <stdint.h>

// Signed distance from `from` to `to`: negative when `to` lies before `from`.
inline int32_t ClockDistance(uint32_t from, uint32_t to) {
    return static_cast<int32_t>(to - from);
}

inline bool ClockBefore(uint32_t clock, uint32_t reference) {
    return ClockDistance(reference, clock) < 0;
}
