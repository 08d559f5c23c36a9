#include "host/bridge/client/ModuleInstance.h"

#include "host/bridge/client/BridgedModule.h"
#include "host/hosting/ModuleKind.h"
#include "host/loading/LibraryFormat.h"

#include <stdexcept>

namespace tbtool {

namespace {

// A module object of a library of tbhost's own platform, in this process.
class LocalModule : public ModuleInstance {
public:
    explicit LocalModule(const std::string& path) {
        std::string error;
        m_kind = tbhost::ModuleKind::Load(path, &error);
        if (!m_kind) throw std::runtime_error(error);
        m_module = m_kind->NewInstance();
        if (!m_module) throw std::runtime_error(path + " refused to create a module");
    }

    const std::vector<TBPinInfo>& DescribePins() override { return m_module->DescribePins(); }
    void SetSampleRate(float sample_rate) override { m_module->SetSampleRate(sample_rate); }
    void SetBlockSize(int32_t block_size) override { m_module->SetBlockSize(block_size); }
    void SetPinCount(int32_t count) override { m_module->SetPinCount(count); }
    void SetConnected(int32_t pin, bool connected) override { m_module->SetConnected(pin, connected); }
    void SetText(int32_t pin, const std::string& text) override { m_module->SetText(pin, text); }
    void Startup() override { m_module->Startup(); }
    float* Buffer(int32_t pin) override { return m_module->Buffer(pin); }
    void QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) override {
        m_module->QueuePinEvent(time_stamp, pin, status, value);
    }
    void QueueMidi(uint32_t time_stamp, int32_t message) override { m_module->QueueMidi(time_stamp, message); }
    void RunBlock(int32_t frames, int32_t offset) override { m_module->RunBlock(frames, offset); }
    intptr_t Shutdown() override { return m_module->Shutdown(); }
    const std::vector<tbhost::HostCall>& Calls() const override { return m_module->Calls(); }
    void ClearCalls() override { m_module->ClearCalls(); }

private:
    // Declared first: the library outlives its module object.
    std::unique_ptr<tbhost::ModuleKind> m_kind;
    std::unique_ptr<tbhost::HostedModule> m_module;
};

}  // namespace

std::unique_ptr<ModuleInstance> OpenModule(const std::string& path, const std::string& runner,
                                           double time_limit_seconds, bool isolate) {
    const tbhost::LibraryPlatform platform = tbhost::ReadLibraryPlatform(path);
    if (platform == tbhost::OwnPlatform() && !isolate) return std::make_unique<LocalModule>(path);
    return std::make_unique<BridgedModule>(platform, path, runner, time_limit_seconds);
}

}  // namespace tbtool
