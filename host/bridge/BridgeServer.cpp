/*
 * Runs the runner's side of the bridge. ServeModule reads each framed request, lets a
 * BridgeSession carry it out against one HostedModule, and sends exactly one reply for it. The
 * session loads the library's ModuleKind on the first successful kCreate and keeps it, while each
 * kCreate replaces the module object. Each reply is assembled after the request finishes. It holds
 * the result code, then the host calls the module made meanwhile, which are taken and cleared so
 * each is sent once. Last come either the request's results or the exception's text.
 */
#include "host/bridge/BridgeServer.h"

#include "host/hosting/LocalModule.h"
#include "host/hosting/ModuleDescription.h"
#include "host/hosting/ModuleKind.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace tbhost {

namespace {

class BridgeSession {
public:
    explicit BridgeSession(std::string path) : m_path(std::move(path)) {}

    // Carries out one request; its results go into `reply` after the result
    // code and the host calls.
    void Serve(WireReader& request, WireWriter* reply) {
        // Every request but kCreate needs a module. Create clears m_module before trying, so after
        // a failed kCreate only kCreate is served until one succeeds.
        const uint8_t code = request.U8();
        if (code == kCreate) return Create(reply);
        if (!m_module) throw std::runtime_error("no module: the bridge's first request must be kCreate");
        switch (code) {
        case kDescribe: return Describe(reply);
        case kSetSampleRate: return m_module->SetSampleRate(request.F32());
        case kSetBlockSize: return m_module->SetBlockSize(request.I32());
        case kSetPinCount: return m_module->SetPinCount(request.I32());
        case kSetConnected: {
            // Read into a local first because function arguments are evaluated in unspecified
            // order, and the wire puts the pin before the flag.
            const int32_t pin = request.I32();
            return m_module->SetConnected(pin, request.U8() != 0);
        }
        case kSetText: {
            const int32_t pin = request.I32();
            return m_module->SetTextFromUtf8(pin, request.Text());
        }
        case kStartup: return m_module->Startup();
        case kQueueEvent: return QueueEvent(request);
        case kRunBlock: return RunBlock(request, reply);
        // The dispatcher's pointer-sized answer travels widened to i64.
        case kShutdown: return reply->I64(static_cast<int64_t>(m_module->Shutdown()));
        case kSetClock: return m_module->SetClock(request.U32());
        case kResync: return ResyncHosted(*m_module, request.U32());
        case kIsIdle: return reply->U8(HostedIsIdle(*m_module) ? 1 : 0);
        default: throw std::runtime_error("unknown bridge request " + std::to_string(code));
        }
    }

    // The host calls since the last reply, passed on once.
    std::vector<HostCall> TakeCalls() {
        if (!m_module) return {};
        std::vector<HostCall> calls = m_module->Calls();
        m_module->ClearCalls();
        return calls;
    }

private:
    void Create(WireWriter* reply) {
        m_module.reset();
        std::string error;
        // The library is loaded once per session; a later kCreate reuses the loaded kind and only
        // makes a new instance.
        if (!m_kind) m_kind = ModuleKind::Load(m_path, &error);
        if (!m_kind) throw std::runtime_error(error);
        m_module = m_kind->NewInstance();
        if (!m_module) throw std::runtime_error(m_path + " refused to create a module");
        // The reply byte is 1 for a factory revision, else 0.
        reply->U8(m_kind->IsFactory() ? 1 : 0);
    }

    void Describe(WireWriter* reply) { reply->Text(DescriptionToJson(tbhost::Describe(*m_kind, *m_module)).dump()); }

    void QueueEvent(WireReader& request) {
        TbEvent event = TbEvent();
        event.time_stamp = request.U32();
        event.type = request.I32();
        event.param1 = request.I32();
        event.param2 = request.I32();
        // The last i32 is a pin event's pin, carried in the event's pointer field as an integer;
        // MIDI events send 0.
        event.ptr = reinterpret_cast<void*>(static_cast<intptr_t>(request.I32()));
        m_module->QueueEvent(event);
    }

    void RunBlock(WireReader& request, WireWriter* reply) {
        const int32_t frames = request.I32();
        const int32_t offset = request.I32();
        // Frames are compared with capacity - offset rather than summed with offset, so nothing
        // overflows. Zero or negative frames move no floats but still reach the module's RunBlock.
        if (offset < 0 || offset > HostedModule::kBufferCapacity ||
            (frames > 0 && frames > HostedModule::kBufferCapacity - offset))
            throw std::runtime_error("processing call outside the pin buffers");
        const int32_t moved = frames > 0 ? frames : 0;
        const std::vector<TBPinInfo>& pins = m_module->DescribePins();
        // Inputs are read straight into the pin buffers before processing, and outputs are written
        // from them after. With offset 64 and frames 128, elements 64 to 191 of each pin travel.
        for (int32_t pin : AudioPins(pins, false)) request.Floats(m_module->Buffer(pin) + offset, moved);
        m_module->RunBlock(frames, offset);
        for (int32_t pin : AudioPins(pins, true)) reply->Floats(m_module->Buffer(pin) + offset, moved);
    }

    std::string m_path;
    std::unique_ptr<ModuleKind> m_kind;
    std::unique_ptr<HostedModule> m_module;
};

}  // namespace

void ServeModule(const std::string& path, const ByteMover& read, const ByteMover& write) {
    BridgeSession session(path);
    std::vector<unsigned char> body;
    while (ReceiveMessage(read, &body)) {
        WireReader request(body);
        WireWriter results;
        std::string error;
        try {
            session.Serve(request, &results);
        } catch (const std::exception& e) {
            error = e.what();
        }
        WireWriter reply;
        reply.U8(error.empty() ? kOk : kError);
        // Calls are taken even after a failure, so the host still sees what the module did before
        // the request failed.
        const std::vector<HostCall> calls = session.TakeCalls();
        reply.U32(static_cast<uint32_t>(calls.size()));
        for (const HostCall& call : calls) reply.Call(call);
        if (error.empty())
            reply.Append(results);
        else
            reply.Text(error);
        // A failed write ends serving, as does a request stream that ends or announces an
        // oversized body.
        if (!SendMessage(write, reply)) return;
    }
}

}  // namespace tbhost
