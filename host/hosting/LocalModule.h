// A module object of a library of this process's own platform, hosted by a
// HostedModule here: the in-process side of the ModuleInstance seam.
#pragma once

#include "host/hosting/ModuleInstance.h"
#include "host/hosting/ModuleKind.h"

#include <memory>
#include <string>

namespace tbhost {

// The host's side of a resync: the clock, then DISPATCH_RESYNC.
void ResyncHosted(HostedModule& module, uint32_t clock);
// Nothing queued: the module's answer to DISPATCH_IS_IDLE, or in the
// factory revision (whose dispatcher answers 0) no event held by the host.
bool HostedIsIdle(HostedModule& module);

class LocalModule : public ModuleInstance {
public:
    // Loads the library at `path` and makes one module object (kind 0, type
    // 1 in the factory revision). Throws std::runtime_error with the reason
    // when the library cannot be loaded or refuses.
    explicit LocalModule(const std::string& path);
    // One more module object of a library already loaded (many instances of
    // one library share it).
    // Every call into it is made under `conditions`.
    explicit LocalModule(std::shared_ptr<const ModuleKind> kind, const HostConditions& conditions = HostConditions());

    const std::vector<TBPinInfo>& DescribePins() override { return m_module->DescribePins(); }
    void SetSampleRate(float sample_rate) override { m_module->SetSampleRate(sample_rate); }
    void SetBlockSize(int32_t block_size) override { m_module->SetBlockSize(block_size); }
    void SetPinCount(int32_t count) override { m_module->SetPinCount(count); }
    void SetConnected(int32_t pin, bool connected) override { m_module->SetConnected(pin, connected); }
    void SetText(int32_t pin, const std::string& text) override { m_module->SetText(pin, text); }
    void SetClock(uint32_t clock) override { m_module->SetClock(clock); }
    void Startup() override { m_module->Startup(); }
    float* Buffer(int32_t pin) override { return m_module->Buffer(pin); }
    bool ShareInput(int32_t pin, const float* buffer) override;
    void QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) override {
        m_module->QueuePinEvent(time_stamp, pin, status, value);
    }
    void QueueMidi(uint32_t time_stamp, int32_t message) override { m_module->QueueMidi(time_stamp, message); }
    void RunBlock(int32_t frames, int32_t offset) override { m_module->RunBlock(frames, offset); }
    void Resync(uint32_t clock) override { ResyncHosted(*m_module, clock); }
    bool IsIdle() override { return HostedIsIdle(*m_module); }
    intptr_t Shutdown() override { return m_module->Shutdown(); }
    const std::vector<HostCall>& Calls() const override { return m_module->Calls(); }
    void ClearCalls() override { m_module->ClearCalls(); }

    // See HostedModule::CheckOutputs.
    void CheckOutputs(bool check) { m_module->CheckOutputs(check); }

private:
    // Declared first: the library outlives its module object.
    std::shared_ptr<const ModuleKind> m_kind;
    std::unique_ptr<HostedModule> m_module;
};

}  // namespace tbhost
