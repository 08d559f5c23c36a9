// Samples that a module passes through unchanged are moved as 32-bit words,
// never through a floating-point register: on x87 targets a load would quiet
// a signalling NaN, and the host expects every bit pattern to survive.
#pragma once

#include <stdint.h>
#include <string.h>

inline uint32_t SampleBits(const float* sample) {
    uint32_t bits;
    memcpy(&bits, sample, sizeof bits);
    return bits;
}

inline void StoreSampleBits(float* sample, uint32_t bits) {
    memcpy(sample, &bits, sizeof bits);
}
