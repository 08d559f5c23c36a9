// The seam between a host's block loop and one module object: the host
// stand-in's calls, served by LocalModule (host/hosting/LocalModule.h) over a
// HostedModule in this process, or by a bridged module over the bridge
// (host/bridge/BridgeProtocol.h) in a runner of the library's platform.
// Every call runs on the caller's thread, one at a time per instance.
#pragma once

#include "host/hosting/HostedModule.h"

#include <stdint.h>

#include <string>
#include <vector>

namespace tbhost {

class ModuleInstance {
public:
    virtual ~ModuleInstance() = default;

    // The pins as the module describes them. The texts are owned by the
    // instance; `variable` is the module's own address, meaningful only in
    // the process the module runs in.
    virtual const std::vector<TBPinInfo>& DescribePins() = 0;
    virtual void SetSampleRate(float sample_rate) = 0;
    virtual void SetBlockSize(int32_t block_size) = 0;
    virtual void SetPinCount(int32_t count) = 0;
    virtual void SetConnected(int32_t pin, bool connected) = 0;
    virtual void SetText(int32_t pin, const std::string& text) = 0;
    // The host's sample clock (HOST_SAMPLE_CLOCK) from now on; the module
    // reads it at Startup and Resync.
    virtual void SetClock(uint32_t clock) = 0;
    virtual void Startup() = 0;
    // An audio pin's buffer of HostedModule::kBufferCapacity samples: a
    // block's inputs are written into it before RunBlock, its outputs read
    // after. Valid until Shutdown; an input shared with ShareInput answers
    // the shared buffer. Only audio pins are sure to have one.
    virtual float* Buffer(int32_t pin) = 0;
    // Lets audio input `pin` read `buffer` (kBufferCapacity samples, owned
    // by the caller, valid until Shutdown) in place of its own, so that a
    // wire between two instances of this process costs no copy. Before
    // Startup only. False when the instance cannot read it (a module in
    // another process): the caller then copies into Buffer(pin).
    virtual bool ShareInput(int32_t pin, const float* buffer) = 0;
    virtual void QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) = 0;
    virtual void QueueMidi(uint32_t time_stamp, int32_t message) = 0;
    virtual void RunBlock(int32_t frames, int32_t offset = 0) = 0;
    // Sets the host's clock to `clock` and sends DISPATCH_RESYNC: a module
    // that was not called for a while catches up with the host.
    virtual void Resync(uint32_t clock) = 0;
    // True when nothing is queued for the module: its answer to
    // DISPATCH_IS_IDLE in the single-module revision; in the factory
    // revision, where the host holds the events, none is held.
    virtual bool IsIdle() = 0;
    virtual intptr_t Shutdown() = 0;
    // The requests the module made through the host callback since the last
    // ClearCalls, in arrival order; pointers as the module's process sees
    // them.
    virtual const std::vector<HostCall>& Calls() const = 0;
    virtual void ClearCalls() = 0;
};

}  // namespace tbhost
