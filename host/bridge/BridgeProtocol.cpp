/*
 * Encodes and decodes bridge message bodies and frames them on a byte stream. WireWriter appends
 * little-endian fields to a growing byte vector. WireReader consumes the same fields, in the same
 * order, from a borrowed vector, and throws once a field would run past its end, so both ends must
 * agree on the field order of each request. SendMessage prefixes a body with its 32-bit length.
 * ReceiveMessage reads that prefix, rejects lengths above kMaxMessageBytes, then reads the body.
 * AudioPins picks the pin indices whose buffers travel in kRunBlock.
 */
#include "host/bridge/BridgeProtocol.h"

#include "host/hosting/PinRules.h"

#include <cstring>
#include <stdexcept>

namespace tbhost {

void WireWriter::U32(uint32_t value) {
    // Emits the lowest byte first: 0x11223344 goes out as 44 33 22 11.
    for (int shift = 0; shift < 32; shift += 8) m_bytes.push_back(static_cast<unsigned char>(value >> shift));
}

void WireWriter::I64(int64_t value) {
    // Converted to unsigned so the shift is well defined for negative values; the low word goes
    // first, as WireReader::I64 expects.
    const uint64_t bits = static_cast<uint64_t>(value);
    U32(static_cast<uint32_t>(bits));
    U32(static_cast<uint32_t>(bits >> 32));
}

void WireWriter::F32(float value) {
    uint32_t bits;
    // memcpy takes the float's IEEE-754 bits without reading the float through an integer pointer.
    std::memcpy(&bits, &value, sizeof bits);
    U32(bits);
}

void WireWriter::Text(const std::string& text) {
    // The byte count is cut to 32 bits and the bytes follow with no terminator.
    U32(static_cast<uint32_t>(text.size()));
    m_bytes.insert(m_bytes.end(), text.begin(), text.end());
}

// Both ends run on little-endian x86, whose floats are already in wire order.
void WireWriter::Floats(const float* values, int32_t count) {
    // A zero or negative count writes nothing, which is how a block of no frames sends no audio.
    if (count <= 0) return;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(values);
    m_bytes.insert(m_bytes.end(), bytes, bytes + static_cast<size_t>(count) * sizeof(float));
}

void WireWriter::Call(const HostCall& call) {
    // A call takes 24 bytes: three i32, one i64 and one f32, in the order WireReader::Call reads
    // them.
    I32(call.opcode);
    I32(call.index);
    I32(call.value);
    I64(static_cast<int64_t>(call.ptr));
    F32(call.opt);
}

const unsigned char* WireReader::Take(size_t size) {
    // Compared as a subtraction so a huge size cannot wrap m_at + size; m_at never passes the
    // body's end, so the subtraction cannot underflow.
    if (size > m_bytes.size() - m_at) throw std::runtime_error("bridge message ends early");
    const unsigned char* at = m_bytes.data() + m_at;
    m_at += size;
    return at;
}

uint8_t WireReader::U8() {
    return *Take(1);
}

uint32_t WireReader::U32() {
    const unsigned char* at = Take(4);
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
           static_cast<uint32_t>(at[3]) << 24;
}

int64_t WireReader::I64() {
    const uint64_t low = U32();
    const uint64_t high = U32();
    // Reassembles the low word first, mirroring WireWriter::I64.
    return static_cast<int64_t>(low | high << 32);
}

float WireReader::F32() {
    const uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string WireReader::Text() {
    const uint32_t size = U32();
    // Take checks the announced count against what remains, so a corrupt count throws instead of
    // reading past the body.
    const unsigned char* at = Take(size);
    return std::string(reinterpret_cast<const char*>(at), size);
}

void WireReader::Floats(float* values, int32_t count) {
    if (count <= 0) return;
    const size_t size = static_cast<size_t>(count) * sizeof(float);
    std::memcpy(values, Take(size), size);
}

HostCall WireReader::Call() {
    HostCall call;
    call.opcode = I32();
    call.index = I32();
    call.value = I32();
    call.ptr = static_cast<intptr_t>(I64());
    call.opt = F32();
    return call;
}

bool SendMessage(const ByteMover& write, const WireWriter& body) {
    WireWriter length;
    // One contiguous buffer lets the length and the body go out in a single write call.
    length.U32(static_cast<uint32_t>(body.Bytes().size()));
    std::vector<unsigned char> message = length.Bytes();
    message.insert(message.end(), body.Bytes().begin(), body.Bytes().end());
    return write(message.data(), message.size());
}

bool ReceiveMessage(const ByteMover& read, std::vector<unsigned char>* body) {
    std::vector<unsigned char> length_bytes(4);
    if (!read(length_bytes.data(), length_bytes.size())) return false;
    const uint32_t length = WireReader(length_bytes).U32();
    // Checked before resize, so a corrupt length cannot make the receiver allocate an enormous
    // body.
    if (length > kMaxMessageBytes) return false;
    body->resize(length);
    // An empty body needs no read. A failed read returns false with the body already resized.
    return length == 0 || read(body->data(), length);
}

std::vector<int32_t> AudioPins(const std::vector<TBPinInfo>& pins, bool outputs) {
    std::vector<int32_t> found;
    // Indices are positions in the described pin list, so both ends derive the same order from the
    // same description.
    for (size_t p = 0; p < pins.size(); ++p)
        if (outputs ? IsAudioOutput(pins[p]) : IsAudioInput(pins[p])) found.push_back(static_cast<int32_t>(p));
    return found;
}

}  // namespace tbhost
