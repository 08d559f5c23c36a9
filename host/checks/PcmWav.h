// WAV files of 16-bit PCM, byte by byte, for the files the checks write:
// whole ones, and ones whose header promises more than they hold.
#pragma once

#include <stdint.h>

#include <string>

namespace tbhost {

// `value` as its `width` lowest bytes, least significant first.
void PutLittleEndian(std::string& bytes, uint32_t value, int width);

// "RIFF" and its size for `data_bytes` of samples, "WAVE", the format chunk,
// and the data chunk's header declaring `declared_data_bytes`; the samples
// follow.
std::string PcmWavHeader(uint32_t channels, uint32_t rate, uint32_t data_bytes, uint32_t declared_data_bytes);

}  // namespace tbhost
