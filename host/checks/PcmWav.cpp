/*
 * Builds the 44-byte header of a 16-bit PCM WAV file by appending little-endian fields to a
 * string. The RIFF size follows the samples actually written, while the data chunk declares its
 * own size.
 */
#include "host/checks/PcmWav.h"

namespace tbhost {

void PutLittleEndian(std::string& bytes, uint32_t value, int width) {
    for (int i = 0; i < width; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string PcmWavHeader(uint32_t channels, uint32_t rate, uint32_t data_bytes, uint32_t declared_data_bytes) {
    std::string bytes = "RIFF";
    // 36 is the 44 header bytes less the 8 taken by "RIFF" and this size field.
    PutLittleEndian(bytes, 36 + data_bytes, 4);
    bytes += "WAVEfmt ";
    PutLittleEndian(bytes, 16, 4);
    PutLittleEndian(bytes, 1, 2);
    PutLittleEndian(bytes, channels, 2);
    PutLittleEndian(bytes, rate, 4);
    PutLittleEndian(bytes, rate * channels * 2, 4);
    PutLittleEndian(bytes, channels * 2, 2);
    PutLittleEndian(bytes, 16, 2);
    bytes += "data";
    PutLittleEndian(bytes, declared_data_bytes, 4);
    return bytes;
}

}  // namespace tbhost
