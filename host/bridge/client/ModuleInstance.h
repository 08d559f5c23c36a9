// The seam between tbhost's commands and a module object: the host
// stand-in's calls, served by a HostedModule in this process for a library
// of tbhost's own platform, or over the bridge (host/bridge/BridgeProtocol.h) by a
// runner of the library's platform for any other.
#pragma once

#include "host/hosting/HostedModule.h"

#include <memory>
#include <string>
#include <vector>

namespace tbtool {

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
    virtual void Startup() = 0;
    // The pin's buffer of HostedModule::kBufferCapacity samples: a block's
    // inputs are written into it before RunBlock, its outputs read after.
    virtual float* Buffer(int32_t pin) = 0;
    virtual void QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) = 0;
    virtual void QueueMidi(uint32_t time_stamp, int32_t message) = 0;
    virtual void RunBlock(int32_t frames, int32_t offset = 0) = 0;
    virtual intptr_t Shutdown() = 0;
    // The requests the module made through the host callback since the last
    // ClearCalls, in arrival order; pointers as the module's process sees
    // them.
    virtual const std::vector<tbhost::HostCall>& Calls() const = 0;
    virtual void ClearCalls() = 0;
};

// A new module object of the library at `path` (kind 0, type 1 in the
// factory revision). `runner` is the --runner option (see host/tool/runners/Runners.h);
// `time_limit_seconds` bounds each call into a module served by a runner.
// A library of tbhost's own platform runs in this process, or in a runner
// of its own when `isolate` (so that a crash or a hang costs the runner).
// Throws std::runtime_error when the library cannot be loaded or refuses.
std::unique_ptr<ModuleInstance> OpenModule(const std::string& path, const std::string& runner,
                                           double time_limit_seconds, bool isolate);

}  // namespace tbtool
