// A module object served by a runner of the library's platform over the
// bridge (host/bridge/BridgeProtocol.h). Each call is one request and its reply;
// a runner that ends (its module crashed), or gives no answer within the
// time limit (its module hangs; the runner is ended then), makes the call
// throw std::runtime_error saying so.
#pragma once

#include "host/bridge/BridgeProtocol.h"
#include "host/bridge/client/ModuleInstance.h"
#include "host/hosting/ModuleDescription.h"
#include "host/loading/LibraryFormat.h"
#include "host/tool/runners/ChildProcess.h"

namespace tbtool {

class BridgedModule : public ModuleInstance {
public:
    // `time_limit_seconds` bounds each call: a long render is many calls.
    BridgedModule(tbhost::LibraryPlatform platform, const std::string& path, const std::string& runner,
                  double time_limit_seconds);

    const std::vector<TBPinInfo>& DescribePins() override { return m_pins; }
    void SetSampleRate(float sample_rate) override;
    void SetBlockSize(int32_t block_size) override;
    void SetPinCount(int32_t count) override;
    void SetConnected(int32_t pin, bool connected) override;
    void SetText(int32_t pin, const std::string& text) override;
    void SetClock(uint32_t clock) override;
    void Startup() override;
    float* Buffer(int32_t pin) override;
    // A module in another process reads its own copies.
    bool ShareInput(int32_t, const float*) override { return false; }
    void QueuePinEvent(uint32_t time_stamp, int32_t pin, int32_t status, int32_t value) override;
    void QueueMidi(uint32_t time_stamp, int32_t message) override;
    void RunBlock(int32_t frames, int32_t offset) override;
    void Resync(uint32_t clock) override;
    bool IsIdle() override;
    intptr_t Shutdown() override;
    const std::vector<tbhost::HostCall>& Calls() const override { return m_calls; }
    void ClearCalls() override { m_calls.clear(); }

private:
    // Sends the request, waits for its reply and collects the host calls in
    // it; throws when the runner ended or the request failed. The reply's
    // results follow in `m_reply`.
    tbhost::WireReader Exchange(const tbhost::WireWriter& request, const char* what);
    void QueueEvent(uint32_t time_stamp, int32_t type, int32_t param1, int32_t param2, int32_t pin);
    void SendClock(tbhost::BridgeRequest code, uint32_t clock, const char* what);

    std::string m_path;
    std::vector<std::string> m_command;
    ChildProcess m_child;
    tbhost::ModuleDescription m_description;
    std::vector<TBPinInfo> m_pins;  // texts point into m_description
    int32_t m_pin_count = -1;
    std::vector<std::vector<float>> m_buffers;
    std::vector<tbhost::HostCall> m_calls;
    std::vector<unsigned char> m_reply;
};

}  // namespace tbtool
