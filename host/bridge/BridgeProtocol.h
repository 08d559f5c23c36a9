// The bridge: one module object hosted by the stand-in (HostedModule) in a
// runner process of the library's own platform, driven by tbhost over the
// runner's stdin and stdout. The runner is a thin transport: every request
// is one HostedModule call, so a bridged module meets exactly the host
// stand-in a local one meets.
//
//   tbrunner serve LIB
//
// Framing. Each message is a 32-bit length, then that many bytes of body.
// All numbers are little-endian; floats are their IEEE-754 bits; a text is
// a 32-bit byte count and the bytes (no terminator). Requests go from tbhost
// to the runner, and every request gets exactly one reply, in order.
//
// Request body: the request code (8 bits), then its arguments:
//   kCreate                      load LIB, make one module object (kind 0,
//                                type 1 in the factory revision)
//   kDescribe                    the module's description
//   kSetSampleRate  f32 rate
//   kSetBlockSize   i32 size
//   kSetPinCount    i32 count    answered to HOST_PIN_COUNT
//   kSetConnected   i32 pin, u8 connected
//   kSetText        i32 pin, text
//   kStartup
//   kQueueEvent     u32 time_stamp, i32 type, i32 param1, i32 param2,
//                   i32 pin (a pin event's pin; 0 for MIDI)
//   kRunBlock       i32 frames, i32 offset, then for every input audio pin
//                   (see below) in pin order, `frames` floats: the buffer's
//                   elements [offset, offset + frames)
//   kShutdown
//   kSetClock       u32 clock    answered to HOST_SAMPLE_CLOCK from now on
//   kResync         u32 clock    sets the clock, then DISPATCH_RESYNC
//   kIsIdle                      whether nothing is queued for the module
//
// Reply body: a result code (8 bits, kOk or kError), the host calls the
// module made since the previous reply (u32 count; each i32 opcode,
// i32 index, i32 value, i64 ptr, f32 opt; ptr is the runner's pointer or
// clock value as an integer), then:
//   kError                       text: why the request failed (the session
//                                goes on; after a failed kCreate only
//                                kCreate is served)
//   kCreate                      u8 factory revision
//   kDescribe                    text: the description as JSON, in the form
//                                of ModuleDescription.h
//   kRunBlock                    for every output audio pin in pin order,
//                                `frames` floats: elements [offset,
//                                offset + frames) after the call
//   kShutdown                    i64 the dispatcher's answer
//   kIsIdle                      u8 1 when idle (HostedIsIdle,
//                                host/hosting/LocalModule.h), else 0
//   every other request          nothing more
//
// Input and output audio pins are the described pins that IsAudioInput and
// IsAudioOutput (host/hosting/PinRules.h) name. Both ends know them from
// kDescribe, which tbhost therefore sends before the first kRunBlock.
//
// The runner ends when its stdin ends. A module that crashes ends the
// runner: tbhost sees the pipe close and reports how the runner ended.
#pragma once

#include "host/hosting/HostedModule.h"

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

namespace tbhost {

enum BridgeRequest : uint8_t {
    kCreate = 1,
    kDescribe = 2,
    kSetSampleRate = 3,
    kSetBlockSize = 4,
    kSetPinCount = 5,
    kSetConnected = 6,
    kSetText = 7,
    kStartup = 8,
    kQueueEvent = 9,
    kRunBlock = 10,
    kShutdown = 11,
    kSetClock = 12,
    kResync = 13,
    kIsIdle = 14
};

enum BridgeResult : uint8_t { kOk = 0, kError = 1 };

// Builds a message body.
class WireWriter {
public:
    void U8(uint8_t value) { m_bytes.push_back(value); }
    void U32(uint32_t value);
    void I32(int32_t value) { U32(static_cast<uint32_t>(value)); }
    void I64(int64_t value);
    void F32(float value);
    void Text(const std::string& text);
    void Floats(const float* values, int32_t count);
    void Call(const HostCall& call);
    void Append(const WireWriter& other) { m_bytes.insert(m_bytes.end(), other.m_bytes.begin(), other.m_bytes.end()); }
    const std::vector<unsigned char>& Bytes() const { return m_bytes; }

private:
    std::vector<unsigned char> m_bytes;
};

// Reads a message body; a read past its end throws std::runtime_error.
class WireReader {
public:
    explicit WireReader(const std::vector<unsigned char>& bytes) : m_bytes(bytes) {}
    uint8_t U8();
    uint32_t U32();
    int32_t I32() { return static_cast<int32_t>(U32()); }
    int64_t I64();
    float F32();
    std::string Text();
    void Floats(float* values, int32_t count);
    HostCall Call();

private:
    const unsigned char* Take(size_t size);
    const std::vector<unsigned char>& m_bytes;
    size_t m_at = 0;
};

// The longest body either end accepts: a block of the largest size on a few
// hundred pins, far beyond any module; a longer length means a broken
// stream.
const uint32_t kMaxMessageBytes = 64u << 20;

// One end's byte stream: moves exactly `size` bytes, false when the stream
// ended or failed first.
using ByteMover = std::function<bool(void* bytes, size_t size)>;

// A message: its length, then its body.
bool SendMessage(const ByteMover& write, const WireWriter& body);
// False when the stream ends before a whole message, or announces one
// longer than kMaxMessageBytes.
bool ReceiveMessage(const ByteMover& read, std::vector<unsigned char>* body);

// The described pins the audio of kRunBlock travels for.
std::vector<int32_t> AudioPins(const std::vector<TBPinInfo>& pins, bool outputs);

}  // namespace tbhost
